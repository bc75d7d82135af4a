#pragma once
// Reading a compound file into a document and writing a document out as one.
#include <memory>
#include <vector>

#include "storage/byte_io.h"
#include "storage/document.h"
#include "storage/format.h"
#include "storage/large_memory.h"

namespace platform::storage {

// Replaces doc's tree with the file's. Every chain, link and size is checked here, so a
// bad file fails now with STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT, and streams read later
// follow chains known to be sound. Work and memory are bounded by the file's size.
[[nodiscard]] HRESULT read_compound(std::shared_ptr<byte_source> io, document& doc) noexcept;

inline constexpr std::uint64_t not_stream = ~std::uint64_t{0};

// One directory entry of a write: everything the writer's later steps need, in one flat array,
// so that they read it in order instead of visiting the nodes again.
struct entry_plan {
    std::uint32_t node;
    std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
    std::uint64_t size = not_stream;  // the stream's size; not_stream for storages
    std::uint32_t start = 0;          // first sector or mini sector
    std::uint8_t color = color_black;
};
// A big tree's table is large: it comes from large_memory.h.
using entry_table = std::vector<entry_plan, large_allocator<entry_plan>>;

// What a write put where: applied to the document once the bytes are safely stored.
struct written_layout {
    std::unique_ptr<source_map> map;  // the new file's sector maps (without io)
    entry_table entries;              // in entry order; each stream's entry holds its new start
};

// Writes the whole tree in doc.sector_size. Bytes of streams still in the source are copied from it.
[[nodiscard]] HRESULT write_compound(const document& doc, byte_sink& out, written_layout* layout) noexcept;

// After a successful write to a new source: streams now live there; copies of them are dropped
// unless a stream object has them open.
void adopt_layout(document& doc, written_layout& layout, std::shared_ptr<byte_source> io) noexcept;

}  // namespace platform::storage
