// The text of an HTML part as a pager can show it: an alarm mailed as HTML only (a camera's or a
// building system's report) is paged as its words, never as its markup.
#pragma once

#include <string>
#include <string_view>

// Plain text of html (Windows-1252, its charset already converted): tags and comments dropped,
// the contents of head, title, script and style dropped, entities decoded (every named entity
// of a Windows-1252 character, and numeric ones; one not known stays as written), runs of white
// space (line breaks and non-breaking spaces too) joined to one blank. A line ends at <br> and
// at the start and end of a block (paragraph, div, list item, table row, heading and the like);
// table cells are parted by a blank. Lines are trimmed, empty ones dropped, and joined with CR
// LF, with none after the last. Linear in the size of html.
std::string HtmlToPlainText(std::string_view html);
