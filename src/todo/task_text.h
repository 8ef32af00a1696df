// How free task text written by the model is cut into task contents: the texts inside
// "<task>" ... "</task>" tags, or a line without its list marker.
//
// Tags are matched exactly and case-sensitively: "<task >" or "<task id=1>" are no tags. A
// second opening tag drops what the first had collected, a closing tag without an opening one
// is skipped, and a tag left open at the end gives nothing. The texts come back untrimmed, in
// the order of their closing tags.
//
// A list marker is "*" or "-", or one or more ASCII digits and ".", each followed by any
// number of white-space characters (tab, line feed, vertical tab, form feed, carriage return,
// space); at most one is removed, from the very start of the text. Nothing else is a marker:
// "+ a", "1) a", "1 a" and "a. b" keep their first characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavik::todo {

std::vector<std::string> extract_task_tags(std::string_view text);

// The text without its leading list marker, if it has one.
std::string_view remove_list_prefixes(std::string_view text);

}  // namespace tavik::todo
