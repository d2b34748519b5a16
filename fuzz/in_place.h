// The calls behind PackFiles and DeleteFiles, made as the exports make them
// but with every archive counted as large: through the exports an archive
// below 16 MiB is rebuilt, so these are how inputs of a few kilobytes reach
// the change that appends and commits in place. With deadAllowed, dead space
// of any share leaves the change in place too. Result codes as the exports'.
#pragma once

#include <string>

namespace fuzzdrive {

int InPlaceDelete(const std::string& archive, const std::string& list, bool deadAllowed);
int InPlacePack(const std::string& archive, const char* subPath, const std::string& src, const std::string& list,
                bool deadAllowed);

}  // namespace fuzzdrive
