// Names read from a disc become names of files and folders that kestrel
// writes. A disc image is outside input: each name component is made one
// that Linux and Windows take as a plain name inside the output folder.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// One component of an output path from a name on a disc: separators,
// characters Windows refuses (<>:"|?*), control bytes and bytes that are no
// UTF-8 become '_'; trailing dots and spaces go ("..", "." and "name." with
// them); a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension, any letter case) gets a '_' behind its stem; an empty
// result becomes "_".
std::string safe_name_component(std::string_view raw);

// The name of an ISO 9660 directory record (its bytes as stored) without its
// version (";1"), made safe.
std::string iso_name(std::string_view raw);

// The name of an ISO 9660 directory record as a reader of the disc shows it:
// without its version and the dot of an empty extension ("README.;1" is
// "README"), and printable: control bytes and bytes that are no UTF-8 become
// '?'. For console lines only; files are named by iso_name.
std::string iso_shown_name(std::string_view raw);

}  // namespace kestrel
