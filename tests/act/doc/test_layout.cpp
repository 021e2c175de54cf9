/*
 * Registers the one property of a test layout with a binder, which then writes and reads its
 * records; reading accepts only version 1 and refuses others before touching the stream.
 */
#include "tests/act/doc/test_layout.h"

namespace {

void RegisterTestLayout(TUserData<TestLayout>& table) { table.AddProperty("value", &TestLayout::value); }

NamespaceProperty::CBinder<TestLayout> gTestLayoutBinder(TestLayout::kTypeName, RegisterTestLayout);

}  // namespace

bool TestLayout::Write(ByteWriter& stream) {
  gTestLayoutBinder.WriteRecord(stream, *this);
  return true;
}

bool TestLayout::Read(BoundedReader& stream, std::uint32_t version) {
  return version == 1 && gTestLayoutBinder.ReadRecord(stream, *this);
}

NamespaceProperty::IPropertyBinder* TestLayout::GetBinder() const { return &gTestLayoutBinder; }
