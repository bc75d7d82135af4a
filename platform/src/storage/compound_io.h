#pragma once
// Reading a compound file into a document and writing a document out as one.
#include <memory>
#include <vector>

#include "storage/byte_io.h"
#include "storage/document.h"

namespace platform::storage {

// Replaces doc's tree with the file's. Every chain, link and size is checked here, so a
// bad file fails now with STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT, and streams read later
// follow chains known to be sound. Work and memory are bounded by the file's size.
[[nodiscard]] HRESULT read_compound(std::shared_ptr<byte_source> io, document& doc) noexcept;

// What a write put where: applied to the document once the bytes are safely stored.
struct written_layout {
    std::unique_ptr<source_map> map;        // the new file's sector maps (without io)
    std::vector<std::uint32_t> new_start;   // by node index; nil for nodes that are not streams
};

// Writes the whole tree in doc.sector_size. Bytes of streams still in the source are copied from it.
[[nodiscard]] HRESULT write_compound(const document& doc, byte_sink& out, written_layout* layout) noexcept;

// After a successful write to a new source: streams now live there; copies of them are dropped
// unless a stream object has them open.
void adopt_layout(document& doc, written_layout& layout, std::shared_ptr<byte_source> io) noexcept;

}  // namespace platform::storage
