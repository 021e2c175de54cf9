// Lexer of the 2.2 script language: turns a byte buffer into tokens with line and column positions.
// One lexer per compilation; used only by the compiler on the VM's thread.
#pragma once

#include <string>

#include "squirrel.h"

enum SQToken {
  TK_IDENTIFIER = 258,
  TK_STRING_LITERAL,
  TK_INTEGER,
  TK_FLOAT,
  TK_DELEGATE,
  TK_DELETE,
  TK_EQ,
  TK_NE,
  TK_LE,
  TK_GE,
  TK_SWITCH,
  TK_ARROW,
  TK_AND,
  TK_OR,
  TK_IF,
  TK_ELSE,
  TK_WHILE,
  TK_BREAK,
  TK_FOR,
  TK_DO,
  TK_NULL,
  TK_FOREACH,
  TK_IN,
  TK_NEWSLOT,
  TK_MODULO,
  TK_LOCAL,
  TK_CLONE,
  TK_FUNCTION,
  TK_RETURN,
  TK_TYPEOF,
  TK_UMINUS,
  TK_PLUSEQ,
  TK_MINUSEQ,
  TK_CONTINUE,
  TK_YIELD,
  TK_TRY,
  TK_CATCH,
  TK_THROW,
  TK_SHIFTL,
  TK_SHIFTR,
  TK_RESUME,
  TK_DOUBLE_COLON,
  TK_CASE,
  TK_DEFAULT,
  TK_THIS,
  TK_PLUSPLUS,
  TK_MINUSMINUS,
  TK_PARENT,
  TK_USHIFTR,
  TK_CLASS,
  TK_EXTENDS,
  TK_CONSTRUCTOR,
  TK_INSTANCEOF,
  TK_VARPARAMS,
  TK_VARGC,
  TK_VARGV,
  TK_TRUE,
  TK_FALSE,
  TK_MULEQ,
  TK_DIVEQ,
  TK_MODEQ,
  TK_ATTR_OPEN,
  TK_ATTR_CLOSE,
  TK_STATIC,
  TK_ENUM,
  TK_CONST
};

struct SQCompileError {
  std::string message;
};

class SQLexer {
 public:
  SQLexer(const char *src, SQInteger len) : src_(src), len_(len) { Next(); }
  SQInteger Lex();
  SQInteger token = 0;
  SQInteger prevtoken = -1;
  // columns count from 1 on every line but the first, which counts from 0
  SQInteger currentline = 1, currentcolumn = -1;
  SQInteger tokenline = 1, lasttokenline = 1;
  std::string svalue;
  SQInteger nvalue = 0;
  SQFloat fvalue = 0;
  [[noreturn]] void Error(const std::string &msg) { throw SQCompileError{msg}; }
  static const char *Tok2Str(SQInteger tok);

 private:
  void Next() {
    if (pos_ < len_) {
      cur_ = (unsigned char)src_[pos_++];
      if (cur_ == 0) cur_ = -2;  // an embedded NUL is a character, not the end
    } else {
      cur_ = 0;
      pos_ = len_ + 1;
    }
    currentcolumn++;
  }
  int Cur() const { return cur_ == -2 ? 0 : cur_; }
  bool AtEnd() const { return cur_ == 0; }
  SQInteger ReadString(int ndelim, bool verbatim);
  SQInteger ReadNumber();
  SQInteger ReadId();
  void LexBlockComment();
  void LexLineComment();
  SQInteger Ret(SQInteger t) {
    prevtoken = token;
    token = t;
    return t;
  }

  const char *src_;
  SQInteger len_;
  SQInteger pos_ = 0;
  int cur_ = 0;
};
