#pragma once
// The tree of a compound file held in memory: one node per element, each storage's children in
// a sibling tree (sibling_tree.h). Streams not yet read stay in the file they came from (the
// source) until someone opens them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/guid.h"
#include "storage/node.h"
#include "storage/sector_chain.h"
#include "storage/sibling_tree.h"

namespace platform::storage {

class document {
public:
    document();

    node_store nodes;
    byte_arena arena;  // the room of the streams' bytes held in memory
    std::uint32_t root = nil;
    std::unique_ptr<source_map> src;  // null when nothing was ever read or written
    unsigned sector_size = 512;
    bool dirty = false;
    std::size_t open_streams = 0;  // stream objects on this tree's elements

    // File-backed roots.
    std::string path;
    bool transacted = false;
    bool writable = true;

    bool valid(std::uint32_t n, std::uint64_t uid) const noexcept {
        return n < nodes.size() && nodes[n].uid == uid && uid != 0;
    }

    // Drops every element and starts over with an empty root.
    void reset();
    [[nodiscard]] std::uint32_t find_child(std::uint32_t storage, std::u16string_view name) const noexcept;
    // A new element under storage; the name must be valid and free. Throws bad_alloc.
    std::uint32_t add_child(std::uint32_t storage, std::u16string_view name, std::uint8_t type);
    // Takes an element out of its parent's sibling tree and frees it with everything below it.
    void destroy(std::uint32_t n) noexcept;
    // Takes an element out of its parent's tree without freeing it (renaming).
    void unlink(std::uint32_t n) noexcept;
    // Puts an unlinked element back in its parent's tree; false if the name is taken.
    bool link(std::uint32_t n) noexcept;

    std::uint32_t first_child(std::uint32_t storage) const noexcept {
        return siblings::first(nodes, nodes[storage].children);
    }
    std::uint32_t next_sibling(std::uint32_t n) const noexcept { return siblings::next(nodes, n); }

    // Makes `data` hold the stream's bytes.
    [[nodiscard]] HRESULT load(std::uint32_t n) noexcept;
    // Called when the last object on a stream goes away: a clean copy is given back to the source.
    void unload_if_clean(std::uint32_t n) noexcept;

    std::size_t live_count() const noexcept { return live_; }

    // For a reader that fills `nodes` itself: every node with a uid of 0 becomes a free slot,
    // and the live count is taken again.
    void adopt_nodes() noexcept;
    // n fresh element identities, unique in the process: the first of them.
    static std::uint64_t take_uids(std::uint64_t n) noexcept;

private:
    std::uint32_t alloc_node();
    void free_node(std::uint32_t n) noexcept;

    std::uint32_t free_head_ = nil;
    std::size_t live_ = 0;
    // Identities for new elements, taken from the process-wide count a batch at a time.
    std::uint64_t uid_next_ = 0, uid_end_ = 0;
};

std::uint64_t filetime_now() noexcept;

// Checks an element name: 1 to 31 code units, none of / \ : !.
bool valid_element_name(const char16_t* name) noexcept;

}  // namespace platform::storage
