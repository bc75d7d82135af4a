/*
 * Collects rows of cells, header first, escaping each added cell for the terminal, and renders
 * them with every column padded to its widest cell, counted in characters rather than bytes.
 */
#include "table.h"

#include <algorithm>

#include "com_text.h"

namespace acqmode {
namespace {

// Width as characters on the terminal: UTF-8 continuation bytes take no room.
std::size_t width(const std::string& s) {
    // Counts the bytes that are not of the form 10xxxxxx: "é" is two bytes but width 1.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void text_table::add(std::vector<std::string> row) {
    for (auto& cell : row) cell = terminal_text(cell);
    rows_.push_back(std::move(row));
}

std::string text_table::render(std::size_t indent) const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
        // Rows may differ in length; widths grows to fit the longest row.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    }
    std::string out;
    for (const auto& row : rows_) {
        std::string line(indent, ' ');
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The last cell gets no padding; the others are padded to the column width plus two,
            // so a column of width 5 puts 4 spaces after "abc".
            if (i + 1 < row.size()) line += std::string(widths[i] - width(row[i]) + 2, ' ');
        }
        // Trims the spaces left by empty trailing cells; on an all-blank line find_last_not_of
        // gives npos, npos + 1 wraps to 0, and the line becomes empty.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

}  // namespace acqmode
