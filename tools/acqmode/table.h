#pragma once
// Plain-text tables for the terminal: columns as wide as their widest cell.
#include <string>
#include <vector>

namespace acqmode {

class text_table {
public:
    explicit text_table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
    // The cells are names and values: their control characters are escaped (terminal_text).
    void add(std::vector<std::string> row);
    // Every row indented by `indent` spaces, columns two spaces apart, no trailing blanks.
    std::string render(std::size_t indent = 0) const;

private:
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace acqmode
