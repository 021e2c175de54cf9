// Lexer of the 2.2 script language.
#include "sq_lexer.h"

#include <cctype>
#include <cstring>

#include "sq_object.h"

namespace {
// Each call to Lex() skips blanks, newlines and comments, then chooses the token by its first
// character and hands strings, numbers and names to a reader that leaves its result in svalue,
// nvalue or fvalue. Later tokens overwrite those fields, so a caller must take the value before
// asking for the next token. A reader starts on the first character of its text (the opening quote
// for a string) and leaves the cursor just past the last one. Errors leave by throwing
// SQCompileError. Single-character tokens are returned as their character code, below the TK_
// values, which start at 258.
struct Keyword {
  const char *name;
  SQInteger tok;
};
// Used in both directions: ReadId() turns a spelling into its token and Tok2Str() goes back, so a
// new keyword needs its row here and a TK_ value. Matching is exact, so "While" stays an
// identifier.
const Keyword kKeywords[] = {
    {"while", TK_WHILE},
    {"do", TK_DO},
    {"if", TK_IF},
    {"else", TK_ELSE},
    {"break", TK_BREAK},
    {"continue", TK_CONTINUE},
    {"return", TK_RETURN},
    {"null", TK_NULL},
    {"function", TK_FUNCTION},
    {"local", TK_LOCAL},
    {"for", TK_FOR},
    {"foreach", TK_FOREACH},
    {"in", TK_IN},
    {"typeof", TK_TYPEOF},
    {"delegate", TK_DELEGATE},
    {"delete", TK_DELETE},
    {"try", TK_TRY},
    {"catch", TK_CATCH},
    {"throw", TK_THROW},
    {"clone", TK_CLONE},
    {"yield", TK_YIELD},
    {"resume", TK_RESUME},
    {"switch", TK_SWITCH},
    {"case", TK_CASE},
    {"default", TK_DEFAULT},
    {"this", TK_THIS},
    {"parent", TK_PARENT},
    {"class", TK_CLASS},
    {"extends", TK_EXTENDS},
    {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF},
    {"vargc", TK_VARGC},
    {"vargv", TK_VARGV},
    {"true", TK_TRUE},
    {"false", TK_FALSE},
    {"static", TK_STATIC},
    {"enum", TK_ENUM},
    {"const", TK_CONST},
};
}  // namespace

// Keywords come from the table, the other named tokens from the switch. The rest, single-character
// tokens such as '+' included, give nullptr, which the caller must handle.
const char *SQLexer::Tok2Str(SQInteger tok) {
  for (auto &k : kKeywords)
    if (k.tok == tok) return k.name;
  switch (tok) {
    case TK_IDENTIFIER: return "IDENTIFIER";
    case TK_STRING_LITERAL: return "STRING_LITERAL";
    case TK_INTEGER: return "INTEGER";
    case TK_FLOAT: return "FLOAT";
    case TK_EQ: return "==";
    case TK_NE: return "!=";
    case TK_LE: return "<=";
    case TK_GE: return ">=";
    case TK_AND: return "&&";
    case TK_OR: return "||";
    case TK_NEWSLOT: return "<-";
    case TK_PLUSEQ: return "+=";
    case TK_MINUSEQ: return "-=";
    case TK_MULEQ: return "*=";
    case TK_DIVEQ: return "/=";
    case TK_MODEQ: return "%=";
    case TK_SHIFTL: return "<<";
    case TK_SHIFTR: return ">>";
    case TK_USHIFTR: return ">>>";
    case TK_DOUBLE_COLON: return "::";
    case TK_PLUSPLUS: return "++";
    case TK_MINUSMINUS: return "--";
    case TK_VARPARAMS: return "...";
    case TK_ATTR_OPEN: return "</";
    case TK_ATTR_CLOSE: return "/>";
  }
  return nullptr;
}

void SQLexer::LexBlockComment() {
  for (;;) {
    if (AtEnd()) Error("missing \"*/\" in comment");
    if (Cur() == '*') {
      Next();
      if (Cur() == '/') {
        Next();
        return;
      }
      continue;
    }
    // a comment counts its lines but keeps counting columns from where it began
    if (Cur() == '\n') currentline++;
    Next();
  }
}

// Leaves the '\n' in place for Lex(), which counts the line and remembers the newline for
// prevtoken.
void SQLexer::LexLineComment() {
  while (!AtEnd() && Cur() != '\n') Next();
}

// Sets prevtoken to the token before the one returned, or to '\n' if the loop passed a newline on
// the way: with two names on separate lines, the second call returns TK_IDENTIFIER with prevtoken
// '\n'. Returns 0 at the end of input, and again on each later call.
SQInteger SQLexer::Lex() {
  lasttokenline = tokenline;
  bool newline = false;
  for (;;) {
    // Taken afresh on each pass, so after skipped lines it holds the line where the token starts;
    // a verbatim string that spans lines keeps its first line.
    tokenline = currentline;
    if (AtEnd()) {
      prevtoken = newline ? '\n' : token;
      token = 0;
      return 0;
    }
    int c = Cur();
    switch (c) {
      case '\t':
      case '\r':
      case ' ': Next(); continue;
      case '\n':
        currentline++;
        // Next() adds one, so the first character of the new line is column 1.
        currentcolumn = 0;
        newline = true;
        Next();
        continue;
      case '/':
        // '/' belongs to this first switch because it may open a comment, which has to loop back
        // instead of returning a token.
        Next();
        if (Cur() == '*') {
          Next();
          LexBlockComment();
          continue;
        }
        if (Cur() == '/') {
          LexLineComment();
          continue;
        }
        {
          SQInteger t = '/';
          if (Cur() == '=')
            Next(), t = TK_DIVEQ;
          else if (Cur() == '>')
            Next(), t = TK_ATTR_CLOSE;
          prevtoken = newline ? '\n' : token;
          token = t;
          return t;
        }
      default: break;
    }
    SQInteger t;
    switch (c) {
      case '=':
        Next();
        if (Cur() == '=')
          Next(), t = TK_EQ;
        else
          t = '=';
        break;
      case '<':
        Next();
        if (Cur() == '=')
          Next(), t = TK_LE;
        else if (Cur() == '-')
          Next(), t = TK_NEWSLOT;
        else if (Cur() == '<')
          Next(), t = TK_SHIFTL;
        else if (Cur() == '/')
          Next(), t = TK_ATTR_OPEN;
        else
          t = '<';
        break;
      case '>':
        Next();
        if (Cur() == '=')
          Next(), t = TK_GE;
        else if (Cur() == '>') {
          // The longest match wins: ">>>" is one token, while ">>=" gives ">>" and then "=".
          Next();
          if (Cur() == '>')
            Next(), t = TK_USHIFTR;
          else
            t = TK_SHIFTR;
        } else
          t = '>';
        break;
      case '!':
        Next();
        if (Cur() == '=')
          Next(), t = TK_NE;
        else
          t = '!';
        break;
      case '@':
        // Step over the '@', since ReadString() expects to start on the opening quote.
        Next();
        if (Cur() != '"') Error("string expected");
        t = ReadString('"', true);
        break;
      case '"':
      case '\'': t = ReadString(c, false); break;
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case ';':
      case ',':
      case '?':
      case '^':
      case '~':
        Next();
        t = c;
        break;
      case '.':
        // Two dots are accepted just as the start of "...". A number cannot begin with a dot: ".5"
        // gives '.' and then the integer 5.
        Next();
        if (Cur() != '.') {
          t = '.';
          break;
        }
        Next();
        if (Cur() != '.') Error("invalid token '..'");
        Next();
        t = TK_VARPARAMS;
        break;
      case '&':
        Next();
        if (Cur() == '&')
          Next(), t = TK_AND;
        else
          t = '&';
        break;
      case '|':
        Next();
        if (Cur() == '|')
          Next(), t = TK_OR;
        else
          t = '|';
        break;
      case ':':
        Next();
        if (Cur() == ':')
          Next(), t = TK_DOUBLE_COLON;
        else
          t = ':';
        break;
      case '*':
        Next();
        if (Cur() == '=')
          Next(), t = TK_MULEQ;
        else
          t = '*';
        break;
      case '%':
        Next();
        if (Cur() == '=')
          Next(), t = TK_MODEQ;
        else
          t = '%';
        break;
      case '-':
        Next();
        if (Cur() == '=')
          Next(), t = TK_MINUSEQ;
        else if (Cur() == '-')
          Next(), t = TK_MINUSMINUS;
        else
          t = '-';
        break;
      case '+':
        Next();
        if (Cur() == '=')
          Next(), t = TK_PLUSEQ;
        else if (Cur() == '+')
          Next(), t = TK_PLUSPLUS;
        else
          t = '+';
        break;
      default:
        if (isdigit(c)) {
          t = ReadNumber();
        } else if (isalpha(c) || c == '_') {
          t = ReadId();
        } else {
          // An embedded NUL also ends up here, because Cur() reports it as 0 and 0 is a control
          // character.
          if (iscntrl(c)) Error("unexpected character(control)");
          Next();
          t = c;
        }
    }
    // token still holds the previous token at this point, so prevtoken must be set before token is
    // replaced.
    prevtoken = newline ? '\n' : token;
    token = t;
    return t;
  }
}

SQInteger SQLexer::ReadId() {
  svalue.clear();
  while (!AtEnd() && (isalnum(Cur()) || Cur() == '_')) {
    svalue += (char)Cur();
    Next();
  }
  // Compared after the whole word is read, so "forest" is not cut at "for". svalue keeps the text
  // for keywords too.
  for (auto &k : kKeywords)
    if (svalue == k.name) return k.tok;
  return TK_IDENTIFIER;
}

// Builds the text in svalue with escapes already resolved. A single-quoted constant goes the same
// way and is turned into an integer at the end.
SQInteger SQLexer::ReadString(int ndelim, bool verbatim) {
  Next();
  svalue.clear();
  for (;;) {
    while (Cur() != ndelim || AtEnd()) {
      if (AtEnd()) Error("unfinished string");
      int c = Cur();
      if (c == '\n') {
        if (!verbatim) Error("newline in a constant");
        svalue += (char)c;
        Next();
        currentline++;
        currentcolumn = 0;
        continue;
      }
      if (c == '\\' && !verbatim) {
        Next();
        switch (Cur()) {
          case 'x': {
            Next();
            if (!isxdigit(Cur())) Error("hexadecimal number expected");
            unsigned v = 0;
            // Up to four digits are consumed but just the low byte is kept: "\x1234" makes v
            // 0x1234 and appends 0x34. A hex digit that follows a shorter escape is therefore
            // taken as part of it.
            for (int n = 0; n < 4 && isxdigit(Cur()); n++) {
              int d = Cur();
              v = v * 16 + (isdigit(d) ? d - '0' : (toupper(d) - 'A' + 10));
              Next();
            }
            svalue += (char)(v & 0xFF);
            // The digits are already consumed, so this must bypass the Next() that the one-letter
            // escapes need below.
            continue;
          }
          case 't': svalue += '\t'; break;
          case 'a': svalue += '\a'; break;
          case 'b': svalue += '\b'; break;
          case 'n': svalue += '\n'; break;
          case 'r': svalue += '\r'; break;
          case 'v': svalue += '\v'; break;
          case 'f': svalue += '\f'; break;
          case '0': svalue += '\0'; break;
          case '\\': svalue += '\\'; break;
          case '"': svalue += '"'; break;
          case '\'': svalue += '\''; break;
          default: Error("unrecognised escaper char");
        }
        Next();
        continue;
      }
      svalue += (char)c;
      Next();
    }
    Next();
    if (verbatim && Cur() == '"') {  // "" inside a verbatim string is one quote
      svalue += '"';
      Next();
      continue;
    }
    break;
  }
  if (ndelim == '\'') {
    if (svalue.empty()) Error("empty constant");
    if (svalue.size() > 1) Error("constant too long");
    // Going through signed char makes bytes from 0x80 up negative: '\xFF' gives -1.
    nvalue = (SQInteger)(signed char)svalue[0];
    return TK_INTEGER;
  }
  return TK_STRING_LITERAL;
}

// The prefix decides the base: "0x" is hexadecimal, a 0 followed by an octal digit is octal, the
// rest is decimal. "017" gives 1 * 8 + 7 = 15, while "08" fails the octal test and is read as
// decimal 8.
SQInteger SQLexer::ReadNumber() {
  enum { INT, FLOAT, HEX, SCIENTIFIC, OCTAL } kind = INT;
  std::string buf;
  int first = Cur();
  Next();
  if (first == '0' && (toupper(Cur()) == 'X')) {
    Next();
    kind = HEX;
    while (isxdigit(Cur())) {
      buf += (char)Cur();
      Next();
    }
    // Leading zeros count towards the eight digits.
    if (buf.size() > 8) Error("too many digits for an Hex number");
  } else if (first == '0' && Cur() >= '0' && Cur() <= '7') {
    kind = OCTAL;
    while (Cur() >= '0' && Cur() <= '7') {
      buf += (char)Cur();
      Next();
    }
    // Without this, "018" would split into the two numbers 1 and 8.
    if (isdigit(Cur())) Error("invalid octal number");
  } else {
    buf += (char)first;
    while (Cur() == '.' || isdigit(Cur()) || toupper(Cur()) == 'E') {
      if (Cur() == '.') kind = FLOAT;
      if (toupper(Cur()) == 'E') {
        // An exponent needs a decimal point before it: "1.5e3" passes and "1e5" is rejected. A
        // second exponent fails too, as kind is SCIENTIFIC by then.
        if (kind != FLOAT) Error("invalid numeric format");
        kind = SCIENTIFIC;
        buf += (char)Cur();
        Next();
        if (Cur() == '+' || Cur() == '-') {
          buf += (char)Cur();
          Next();
        }
        if (!isdigit(Cur())) Error("exponent expected");
        continue;
      }
      buf += (char)Cur();
      Next();
    }
  }
  SQUnsignedInteger v = 0;
  switch (kind) {
    case FLOAT:
    case SCIENTIFIC: {
      double d = 0;
      ParseFloat(buf.c_str(), d, nullptr);
      fvalue = (SQFloat)d;
      return TK_FLOAT;
    }
    case HEX:
      for (char ch : buf) v = v * 16 + (isdigit((unsigned char)ch) ? ch - '0' : toupper(ch) - 'A' + 10);
      break;
    case OCTAL:
      for (char ch : buf) v = v * 8 + (ch - '0');
      break;
    case INT:
      for (char ch : buf) v = v * 10 + (ch - '0');
      break;
  }
  nvalue = (SQInteger)v;
  return TK_INTEGER;
}
