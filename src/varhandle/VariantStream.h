// Variant values in the form stream: a type tag (the variant's 16-bit type
// word, written as an Integer) followed by a payload whose kind depends on
// the type. Supported types: VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE,
// VT_BSTR, VT_BOOL, VT_I1, VT_UI1 (read back as VT_I4), VT_UI2, VT_UI4.
// Any other type raises vcl::Exception "Reading/writing type %X is not
// supported yet"; on writing the tag is already in the stream then, on
// reading nothing after the tag has been read.
#pragma once

#include "platform/ole/Variant.h"
#include "platform/vcl/Filer.h"

void VariantToStream(vcl::TWriter& writer, const ole::Variant& value);
void VariantFromStream(vcl::TReader& reader, ole::Variant& value);
