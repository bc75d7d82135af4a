#pragma once
// The page of the serve command and its script and style, carried inside the program (made
// at build time from the files in web/, so there is nothing to install or build for the page).
#include <span>
#include <string_view>

namespace acqmode {

struct web_file {
    std::string_view path;  // "/index.html", "/app.js", ...
    std::string_view body;
};

std::span<const web_file> web_files();

}  // namespace acqmode
