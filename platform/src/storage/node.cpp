#include "storage/node.h"

#include <cstring>
#include <new>
#include <utility>

#include "storage/large_memory.h"

namespace platform::storage {

void element_name::assign(std::u16string_view name) {
    char16_t* p = nullptr;
    if (name.size() > inline_units) {
        p = new char16_t[name.size()];
        std::memcpy(p, name.data(), name.size() * sizeof(char16_t));
    }
    release();
    if (p) std::memcpy(units_, &p, sizeof p);
    else std::memcpy(units_, name.data(), name.size() * sizeof(char16_t));
    len_ = static_cast<std::uint8_t>(name.size());
}

node_store::node_store(node_store&& other) noexcept { *this = std::move(other); }

node_store& node_store::operator=(node_store&& other) noexcept {
    if (this != &other) {
        clear();
        std::memcpy(blocks_, other.blocks_, sizeof blocks_);
        size_ = other.size_;
        std::memset(other.blocks_, 0, sizeof other.blocks_);
        other.size_ = 0;
    }
    return *this;
}

node& node_store::emplace_back() {
    const std::size_t q = (size_ >> first_shift) + 1;
    const unsigned k = static_cast<unsigned>(std::bit_width(q)) - 1;
    if (k >= max_blocks) throw std::bad_alloc();
    if (!blocks_[k]) blocks_[k] = static_cast<node*>(allocate_large(block_capacity(k) * sizeof(node)));
    node* n = ::new (&at(size_)) node();
    ++size_;
    return *n;
}

void node_store::clear() noexcept {
    for (std::size_t i = 0; i < size_; ++i) at(i).~node();
    for (unsigned k = 0; k < max_blocks; ++k) {
        if (blocks_[k]) free_large(blocks_[k], block_capacity(k) * sizeof(node));
        blocks_[k] = nullptr;
    }
    size_ = 0;
}

}  // namespace platform::storage
