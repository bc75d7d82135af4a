// oletool convert-table FILE: checks VariantChangeType against a reference table.
#include <cstdio>
#include <fstream>
#include <memory>

#include "command.h"
#include "conversion_table.h"

namespace {

// Returns 2 when the file cannot be opened, 1 when any tier-1 row mismatches or the table produced
// read errors, and 0 otherwise; tier-2 mismatches are printed and counted but never change the
// status.
int convert_table(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "convert-table: cannot open %s\n", file.c_str());
        return 2;
    }
    std::vector<std::string> errors;
    // Rows that fail to parse go into `errors` rather than `rows`, so the remaining rows still
    // run; each error is printed before any row result.
    const auto rows = platform::read_conversion_table(in, errors);
    for (const auto& e : errors) std::fprintf(stderr, "convert-table: %s\n", e.c_str());
    std::size_t passed = 0, failed = 0, tier2_differ = 0;
    for (const auto& row : rows) {
        const auto outcome = platform::run_conversion_row(row);
        if (outcome.matches) {
            // A matching tier-2 row is counted nowhere, so "passed" only ever counts tier-1 rows.
            if (row.tier == 1) ++passed;
            continue;
        }
        if (row.tier == 1) ++failed;
        else ++tier2_differ;
        std::printf("row %zu (tier %d): %u %s -> %u: expected %s, got %s\n", row.line, row.tier, unsigned(row.src_vt),
                    row.src.c_str(), unsigned(row.dst_vt), outcome.expected.c_str(), outcome.got.c_str());
    }
    std::printf("tier 2: %zu differ\n", tier2_differ);
    std::printf("%zu passed, %zu failed\n", passed, failed);
    return failed == 0 && errors.empty() ? 0 : 1;
}

}  // namespace

namespace oletool {

void add_convert_table(tools::command_set& commands) {
    // The path is held in a shared_ptr so that CLI11 fills it while parsing and the callback,
    // which runs later, still reads it after this function has returned.
    auto file = std::make_shared<std::string>();
    auto* cmd = commands.app().add_subcommand(
        "convert-table",
        "Runs every row of a value-conversion table through VariantChangeType and prints the mismatches");
    cmd->add_option("FILE", *file, "the table (tab-separated rows)")->required();
    commands.runs(cmd, [file] { return convert_table(*file); });
}

}  // namespace oletool
