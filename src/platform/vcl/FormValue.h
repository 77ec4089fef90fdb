// A typed value of a form file held exactly as it was stored: its kind and
// its payload bytes. Form streaming keeps what a component's class does not
// know in this shape, so that writing the component gives back the bytes
// that were read, and so that the value can be shown in a text form.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/Filer.h"

namespace vcl {

struct TFormProperty;

struct TFormValue {
  TValueType Type = TValueType::vaNull;
  // The payload after the type byte, without its length prefix: the 1, 2,
  // 4 or 8 bytes of an integer kind, the 10 bytes of an Extended, the 4 of
  // a Single, the 8 of a Currency or Date, the bytes of a String, Ident,
  // LString, UTF8String or Binary, the UTF-16LE bytes of a WString.
  std::string Data;
  // A List's values; a Set's identifiers (each an Ident); a Collection's
  // items. An item is a List value whose Items hold its index value when it
  // has one, and whose Props hold its properties.
  std::vector<TFormValue> Items;
  std::vector<TFormProperty> Props;
};

struct TFormProperty {
  std::string Name;  // as stored: 8-bit bytes, dotted for nested objects
  TFormValue Value;
};

}  // namespace vcl
