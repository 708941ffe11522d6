// Frame arguments expanded into the files they name, in display order.
#pragma once

#include <string>
#include <vector>

namespace brisolent::tool {

// Digit runs compare by value, so "frame2" sorts before "frame10".
bool NaturalLess(const std::string& a, const std::string& b);

// Each argument in turn: a directory gives its .bmp, .png and .jpg files, a pattern
// with * ? or [ that is not itself a file gives its matches, both in natural
// order; anything else is taken as a file. Returns an empty string, or which
// argument named no files.
std::string ExpandFrames(const std::vector<std::string>& arguments, std::vector<std::string>* files);

}  // namespace brisolent::tool
