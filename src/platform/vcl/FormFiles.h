// Stand-in for the runtime's form streaming: a component tree read from and
// written to form files, binary ("TPF0") or text ("object ... end"), and the
// conversion between the two formats.
//
// A binary form is the signature "TPF0" and one root component; a component
// is an optional prefix byte (0xF0 | header flags, then the child position
// when that flag is set), its class name, its name, its properties (name
// and one typed value each) up to a Null, its child components up to a Null.
// Components are created by class name from the designer's class registry;
// a class that no one registered becomes a TUnknownComponent. Properties a
// class does not know are kept as read (TComponent::UnknownProperties), so a
// binary form that is loaded and saved comes back byte for byte.
//
// A text form is converted to the binary form and read from there (and
// written the other way round), as the platform does. The text writer uses
// two-space indents, strings split at a readable width with "+", characters
// outside printable ASCII as #nnn (their code in the form's code page) or,
// when the code page cannot hold them, as #nnnn with at least four digits
// (their Unicode code point), binary data as 64 hex digits a line, and
// floats with as many digits as it takes to read back the same 80-bit value.
// The text reader also accepts the layouts of other writers.
//
// Errors are EReadError (EFilerError where a value has no text form), with a
// message that names what was expected and where: the byte offset in a
// binary form, the line and column in a text form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vcl/Component.h"

namespace vcl {

enum class TFormFormat { Binary, Text };

// Recognises a form by its content: "TPF0" starts a binary form; the word
// object, inherited or inline (after blanks, or a UTF-8 byte-order mark)
// starts a text form. Nothing for anything else.
std::optional<TFormFormat> DetectFormFormat(std::string_view bytes);

struct TFormReadOptions {
  int CodePage = 1252;
  // Called for every component right after it is made, before its
  // properties are read (a host sets what the component needs to read them).
  std::function<void(TComponent&)> OnCreate;
  // Makes a component of a class; returns nullptr for a class it does not
  // know (which then becomes a TUnknownComponent). Without it the designer's
  // registry (FindComponentClass) is asked.
  std::function<std::unique_ptr<TComponent>(const std::string& className, TComponent* owner)> CreateComponent;
};

// Deepest nesting of components or values that a form may have.
constexpr int MaxFormNesting = 256;

// Binary form <-> component tree. The root component is made with no owner;
// each nested component is owned by the one it is nested in.
std::unique_ptr<TComponent> ReadBinaryForm(std::string_view bytes, const TFormReadOptions& options);
std::string WriteBinaryForm(TComponent& root, int codePage);

// Where a value of a converted text form came from: the offset in the
// binary form that it became, and its line and column (1-based) in the text.
struct TTextMark {
  int64_t Offset;
  int Line;
  int Column;
};

// Text form -> binary form. When marks is given, it receives a mark for each
// property name and value, in offset order.
std::string ObjectTextToBinary(std::string_view text, int codePage, std::vector<TTextMark>* marks = nullptr);
// Binary form -> text form, each line ended with eol.
std::string ObjectBinaryToText(std::string_view bytes, int codePage, const std::string& eol = "\r\n");

// A form file held in memory: its component tree and how it was stored.
struct TFormDocument {
  TFormFormat Format = TFormFormat::Binary;
  // Line end of a text form (that of the file read; CR LF for new ones).
  std::string Eol = "\r\n";
  int CodePage = 1252;
  std::unique_ptr<TComponent> Root;
};

// Reads a form of either format from its bytes. Errors of a text form give
// the line and column of the value that failed.
TFormDocument LoadFormBytes(std::string_view bytes, const TFormReadOptions& options);
TFormDocument LoadFormFile(const std::string& fileName, const TFormReadOptions& options);
// The bytes of the form in its own format, or in the one given.
std::string SaveFormBytes(const TFormDocument& form, std::optional<TFormFormat> format = std::nullopt);
// Writes the form file safely: the whole form is made in memory first, then
// written to a temporary file in the same folder that replaces the file
// only once it is complete. On any error the file is left as it was.
void SaveFormFile(const TFormDocument& form, const std::string& fileName,
                  std::optional<TFormFormat> format = std::nullopt);

// Reads one typed value exactly as stored (nested values to MaxFormNesting).
TFormValue ReadFormValue(TReader& reader);
// Writes a value read by ReadFormValue back as it was.
void WriteFormValue(TWriter& writer, const TFormValue& value);

}  // namespace vcl
