#pragma once

// Names for downloaded files. Plain C++, so the rules are tested without a
// display.

#include <string>
#include <string_view>

namespace tessarine {

// The suggested name reduced to one harmless file name: its last path
// component, without control characters, at most 200 bytes (room for a
// number), and "download" when nothing usable is left.
std::string download_file_name(std::string_view suggested);

// The name, without extension, that a printed page is offered under in
// "Print to File": the page's title as one harmless file name (a slash in a
// title is no folder; no leading dot hides it), "Tessarine" for a title with
// nothing usable.
std::string printed_file_name(std::string_view title);

// The n-th candidate for a name: the name itself for 0, else the number in
// brackets before the extension ("report (1).csv", "backup (2).tar.gz",
// ".profile (1)").
std::string numbered_file_name(const std::string& name, int n);

} // namespace tessarine
