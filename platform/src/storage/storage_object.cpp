#include <cstring>

#include "platform/alloc.h"
#include "platform/errors.h"
#include "platform/strings.h"
#include "storage/compound_io.h"
#include "storage/objects.h"

namespace platform::storage {

storage_object::storage_object(std::shared_ptr<document> doc, std::uint32_t node, DWORD mode, bool is_root) noexcept
    : doc_(std::move(doc)), node_(node), uid_(doc_->nodes[node].uid), mode_(mode), is_root_(is_root) {
    if (!is_root_) ++doc_->nodes[node_].open_count;
}

storage_object::~storage_object() {
    if (!is_root_ && doc_->valid(node_, uid_)) --doc_->nodes[node_].open_count;
}

std::uint32_t storage_object::current() const noexcept {
    if (is_root_) return doc_->root;
    return doc_->valid(node_, uid_) ? node_ : nil;
}

HRESULT storage_object::check(bool for_write, std::uint32_t& n) const noexcept {
    n = current();
    RETURN_HR_IF(STG_E_REVERTED, n == nil);
    RETURN_HR_IF(STG_E_ACCESSDENIED, for_write && !can_write(mode_));
    return S_OK;
}

// Elements are opened share-exclusive, with no more access than their parent has.
HRESULT storage_object::child_mode(DWORD grfMode) const noexcept {
    RETURN_HR_IF(STG_E_INVALIDFLAG, (grfMode & 3) == 3);
    RETURN_HR_IF(STG_E_INVALIDFLAG, (grfMode & 0x70) != STGM_SHARE_EXCLUSIVE);
    RETURN_HR_IF(STG_E_INVALIDFUNCTION, (grfMode & (STGM_DELETEONRELEASE | STGM_PRIORITY | STGM_CONVERT)) != 0);
    RETURN_HR_IF(STG_E_ACCESSDENIED, can_write(grfMode) && !can_write(mode_));
    RETURN_HR_IF(STG_E_ACCESSDENIED, can_read(grfMode) && !can_read(mode_));
    return S_OK;
}

HRESULT storage_object::open_element(const OLECHAR* name, DWORD grfMode, bool create, std::uint8_t type,
                                     std::uint32_t& out) noexcept try {
    out = nil;
    std::uint32_t self;
    RETURN_IF_FAILED(check(create, self));
    RETURN_HR_IF(STG_E_INVALIDPOINTER, name == nullptr);
    RETURN_HR_IF(STG_E_INVALIDNAME, !valid_element_name(name));
    RETURN_IF_FAILED(child_mode(grfMode));
    document& d = *doc_;
    std::u16string_view nm(name);
    if (!create) {
        const std::uint32_t n = d.find_child(self, nm);
        RETURN_HR_IF(STG_E_INVALIDFLAG, (grfMode & STGM_CREATE) != 0);
        RETURN_HR_IF(STG_E_FILENOTFOUND, n == nil || d.nodes[n].type != type);
        RETURN_HR_IF(STG_E_ACCESSDENIED, d.nodes[n].open_count > 0);
        out = n;
        return S_OK;
    }
    // A new name (the usual case) is linked in one walk of the siblings; only a name already
    // taken is looked up to be replaced.
    std::uint32_t n = d.add_child(self, nm, type);
    if (n == nil) {
        const std::uint32_t old = d.find_child(self, nm);
        RETURN_HR_IF(STG_E_FILEALREADYEXISTS, (grfMode & STGM_CREATE) == 0);
        RETURN_HR_IF(STG_E_ACCESSDENIED, d.nodes[old].open_count > 0);
        d.destroy(old);
        n = d.add_child(self, nm, type);
    }
    if (type == STGTY_STORAGE) d.nodes[n].ctime = d.nodes[n].mtime = filetime_now();
    d.dirty = true;
    out = n;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm) noexcept
    try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstm);
    *ppstm = nullptr;
    std::uint32_t n;
    RETURN_IF_FAILED(open_element(pwcsName, grfMode, true, STGTY_STREAM, n));
    *ppstm = make<stream_object>(doc_, n, grfMode & ~STGM_CREATE).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD,
                                   IStream** ppstm) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstm);
    *ppstm = nullptr;
    RETURN_HR_IF(STG_E_INVALIDPARAMETER, reserved1 != nullptr);
    std::uint32_t n;
    RETURN_IF_FAILED(open_element(pwcsName, grfMode, false, STGTY_STREAM, n));
    RETURN_IF_FAILED(doc_->load(n));
    *ppstm = make<stream_object>(doc_, n, grfMode).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg) noexcept
    try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstg);
    *ppstg = nullptr;
    std::uint32_t n;
    RETURN_IF_FAILED(open_element(pwcsName, grfMode, true, STGTY_STORAGE, n));
    *ppstg = make<storage_object>(doc_, n, grfMode & ~STGM_CREATE, false).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                    DWORD, IStorage** ppstg) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstg);
    *ppstg = nullptr;
    RETURN_HR_IF(STG_E_INVALIDFUNCTION, pstgPriority != nullptr || snbExclude != nullptr);
    std::uint32_t n;
    RETURN_IF_FAILED(open_element(pwcsName, grfMode, false, STGTY_STORAGE, n));
    *ppstg = make<storage_object>(doc_, n, grfMode, false).detach();
    return S_OK;
}
CATCH_RETURN()

namespace {
bool name_excluded(SNB snb, std::u16string_view name) noexcept {
    if (!snb) return false;
    for (; *snb; ++snb)
        if (equals_nocase(*snb, name)) return true;
    return false;
}
bool iid_excluded(DWORD count, const IID* iids, REFIID iid) noexcept {
    for (DWORD i = 0; iids && i < count; ++i)
        if (iids[i] == iid) return true;
    return false;
}
constexpr DWORD write_exclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
}  // namespace

// Copies the elements below `from` into dest through dest's own interface, so any IStorage can
// receive them. Storages already in dest are merged; streams are replaced. An explicit work
// list keeps deep trees off the call stack.
HRESULT storage_object::copy_tree(std::uint32_t from, IStorage* dest, DWORD ciidExclude, const IID* rgiidExclude,
                                  SNB snbExclude) {
    document& d = *doc_;
    const bool skip_storages = iid_excluded(ciidExclude, rgiidExclude, uuidof<IStorage>());
    const bool skip_streams = iid_excluded(ciidExclude, rgiidExclude, uuidof<IStream>());
    struct job {
        std::uint32_t node;
        std::uint64_t uid;
        com_ptr<IStorage> dest;
        bool top;
    };
    std::vector<job> work;
    work.push_back({from, d.nodes[from].uid, com_ptr<IStorage>(dest), true});
    std::vector<std::uint8_t> buf;
    while (!work.empty()) {
        job j = std::move(work.back());
        work.pop_back();
        if (!d.valid(j.node, j.uid)) return STG_E_REVERTED;
        RETURN_IF_FAILED(j.dest->SetClass(d.nodes[j.node].clsid));
        RETURN_IF_FAILED(j.dest->SetStateBits(d.nodes[j.node].state_bits, 0xFFFFFFFFu));
        // Snapshot the children: dest may be in this document, and adding to it must not disturb the walk.
        std::vector<std::pair<std::uint32_t, std::uint64_t>> kids;
        for (std::uint32_t c = d.first_child(j.node); c != nil; c = d.next_sibling(c))
            kids.emplace_back(c, d.nodes[c].uid);
        for (auto [c, uid] : kids) {
            if (!d.valid(c, uid)) return STG_E_REVERTED;
            std::u16string name(d.nodes[c].name_view());
            if (j.top && name_excluded(snbExclude, name)) continue;
            if (d.nodes[c].type == STGTY_STREAM) {
                if (j.top && skip_streams) continue;
                RETURN_IF_FAILED(d.load(c));
                buf.assign(d.nodes[c].data.data(), d.nodes[c].data.data() + d.nodes[c].data.size());
                d.unload_if_clean(c);
                com_ptr<IStream> s;
                RETURN_IF_FAILED(j.dest->CreateStream(name.c_str(), STGM_CREATE | write_exclusive, 0, 0, s.put()));
                ULONG written = 0;
                if (!buf.empty()) RETURN_IF_FAILED(s->Write(buf.data(), static_cast<ULONG>(buf.size()), &written));
            } else {
                if (j.top && skip_storages) continue;
                com_ptr<IStorage> sub;
                HRESULT hr = j.dest->OpenStorage(name.c_str(), nullptr, write_exclusive, nullptr, 0, sub.put());
                if (FAILED(hr))
                    RETURN_IF_FAILED(
                        j.dest->CreateStorage(name.c_str(), STGM_CREATE | write_exclusive, 0, 0, sub.put()));
                work.push_back({c, uid, std::move(sub), false});
            }
        }
    }
    return S_OK;
}

HRESULT storage_object::CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) noexcept
    try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstgDest);
    std::uint32_t self;
    RETURN_IF_FAILED(check(false, self));
    // Copying into itself or into something below itself would never end.
    com_ptr<IStorageInternal> internal;
    if (SUCCEEDED(pstgDest->QueryInterface(uuidof<IStorageInternal>(), internal.put_void()))) {
        storage_object* target = internal->self();
        if (target->doc_ == doc_) {
            for (std::uint32_t a = target->current(); a != nil; a = doc_->nodes[a].parent)
                RETURN_HR_IF(STG_E_ACCESSDENIED, a == self);
        }
    }
    return copy_tree(self, pstgDest, ciidExclude, rgiidExclude, snbExclude);
}
CATCH_RETURN()

HRESULT storage_object::MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                                      DWORD grfFlags) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstgDest);
    RETURN_HR_IF(STG_E_INVALIDFLAG, grfFlags != STGMOVE_MOVE && grfFlags != STGMOVE_COPY);
    std::uint32_t self;
    RETURN_IF_FAILED(check(grfFlags == STGMOVE_MOVE, self));
    RETURN_HR_IF(STG_E_INVALIDNAME, !valid_element_name(pwcsName) || !valid_element_name(pwcsNewName));
    std::uint32_t n = doc_->find_child(self, pwcsName);
    RETURN_HR_IF(STG_E_FILENOTFOUND, n == nil);
    RETURN_HR_IF(STG_E_ACCESSDENIED, doc_->nodes[n].open_count > 0);
    const std::uint64_t uid = doc_->nodes[n].uid;
    if (doc_->nodes[n].type == STGTY_STREAM) {
        com_ptr<IStream> src, dst;
        RETURN_IF_FAILED(OpenStream(pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, src.put()));
        RETURN_IF_FAILED(pstgDest->CreateStream(pwcsNewName, STGM_CREATE | write_exclusive, 0, 0, dst.put()));
        ULARGE_INTEGER all;
        all.QuadPart = ~0ull;
        RETURN_IF_FAILED(src->CopyTo(dst.get(), all, nullptr, nullptr));
    } else {
        com_ptr<IStorage> src, dst;
        RETURN_IF_FAILED(OpenStorage(pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, src.put()));
        RETURN_IF_FAILED(pstgDest->CreateStorage(pwcsNewName, STGM_CREATE | write_exclusive, 0, 0, dst.put()));
        RETURN_IF_FAILED(src->CopyTo(0, nullptr, nullptr, dst.get()));
    }
    if (grfFlags == STGMOVE_MOVE && doc_->valid(n, uid)) {
        doc_->destroy(n);
        doc_->dirty = true;
    }
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::Commit(DWORD) noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(false, self));
    // Elements live in the root's document; only the root's commit reaches the file.
    if (!is_root_ || doc_->path.empty()) return S_OK;
    RETURN_HR_IF(STG_E_ACCESSDENIED, !doc_->writable);
    if (!doc_->dirty) return S_OK;
    return commit_file(*doc_);
}
CATCH_RETURN()

HRESULT storage_object::Revert() noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(false, self));
    if (!is_root_ || !doc_->transacted) return S_OK;
    document fresh;
    fresh.sector_size = doc_->sector_size;
    if (doc_->src && doc_->src->io) RETURN_IF_FAILED(read_compound(doc_->src->io, fresh));
    std::string path = std::move(doc_->path);
    const bool transacted = doc_->transacted, writable = doc_->writable;
    *doc_ = std::move(fresh);
    doc_->path = std::move(path);
    doc_->transacted = transacted;
    doc_->writable = writable;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppenum);
    *ppenum = nullptr;
    std::uint32_t self;
    RETURN_IF_FAILED(check(false, self));
    auto items = std::make_shared<enum_statstg::item_list>();
    for (std::uint32_t c = doc_->first_child(self); c != nil; c = doc_->next_sibling(c))
        items->emplace_back(c, doc_->nodes[c].uid);
    *ppenum = make<enum_statstg>(doc_, std::move(items), 0).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::DestroyElement(const OLECHAR* pwcsName) noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(true, self));
    RETURN_HR_IF(STG_E_INVALIDNAME, !valid_element_name(pwcsName));
    std::uint32_t n = doc_->find_child(self, pwcsName);
    RETURN_HR_IF(STG_E_FILENOTFOUND, n == nil);
    // Objects still open on the element or below it see STG_E_REVERTED from now on.
    doc_->destroy(n);
    doc_->dirty = true;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(true, self));
    RETURN_HR_IF(STG_E_INVALIDNAME, !valid_element_name(pwcsOldName) || !valid_element_name(pwcsNewName));
    document& d = *doc_;
    std::uint32_t n = d.find_child(self, pwcsOldName);
    RETURN_HR_IF(STG_E_FILENOTFOUND, n == nil);
    std::uint32_t other = d.find_child(self, pwcsNewName);
    RETURN_HR_IF(STG_E_FILEALREADYEXISTS, other != nil && other != n);
    RETURN_HR_IF(STG_E_ACCESSDENIED, d.nodes[n].open_count > 0);
    d.unlink(n);
    std::u16string_view nm(pwcsNewName);
    try {
        d.nodes[n].name.assign(nm);
    } catch (...) {
        (void)d.link(n);  // back under its old name
        throw;
    }
    (void)d.link(n);  // cannot collide: the name was checked above
    d.dirty = true;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                        const FILETIME* pmtime) noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(true, self));
    std::uint32_t n = self;
    if (pwcsName) {
        RETURN_HR_IF(STG_E_INVALIDNAME, !valid_element_name(pwcsName));
        n = doc_->find_child(self, pwcsName);
        RETURN_HR_IF(STG_E_FILENOTFOUND, n == nil);
    }
    auto ft = [](const FILETIME* t) {
        return std::uint64_t(t->dwLowDateTime) | (std::uint64_t(t->dwHighDateTime) << 32);
    };
    node& x = doc_->nodes[n];
    if (pctime) x.ctime = ft(pctime);
    if (patime) x.atime = ft(patime);
    if (pmtime) x.mtime = ft(pmtime);
    doc_->dirty = true;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::SetClass(REFCLSID clsid) noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(true, self));
    doc_->nodes[self].clsid = clsid;
    doc_->dirty = true;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::SetStateBits(DWORD grfStateBits, DWORD grfMask) noexcept try {
    std::uint32_t self;
    RETURN_IF_FAILED(check(true, self));
    node& x = doc_->nodes[self];
    x.state_bits = (x.state_bits & ~grfMask) | (grfStateBits & grfMask);
    doc_->dirty = true;
    return S_OK;
}
CATCH_RETURN()

HRESULT storage_object::Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstatstg);
    std::memset(pstatstg, 0, sizeof *pstatstg);
    RETURN_HR_IF(STG_E_INVALIDFLAG, grfStatFlag > STATFLAG_NOOPEN);
    std::uint32_t self;
    RETURN_IF_FAILED(check(false, self));
    RETURN_IF_FAILED(fill_stat(*doc_, self, pstatstg, grfStatFlag, mode_));
    // A file's root answers with the file's name.
    if (is_root_ && !doc_->path.empty() && pstatstg->pwcsName) {
        CoTaskMemFree(pstatstg->pwcsName);
        pstatstg->pwcsName = nullptr;
        std::u16string p = utf8_to_utf16(doc_->path);
        auto* s = static_cast<OLECHAR*>(CoTaskMemAlloc((p.size() + 1) * sizeof(OLECHAR)));
        RETURN_HR_IF_NULL(STG_E_INSUFFICIENTMEMORY, s);
        std::memcpy(s, p.c_str(), (p.size() + 1) * sizeof(OLECHAR));
        pstatstg->pwcsName = s;
    }
    return S_OK;
}
CATCH_RETURN()

HRESULT fill_stat(const document& doc, std::uint32_t n, STATSTG* st, DWORD flag, DWORD mode) noexcept {
    std::memset(st, 0, sizeof *st);
    const node& x = doc.nodes[n];
    if (!(flag & STATFLAG_NONAME)) {
        const std::u16string_view name = x.name_view();
        auto* s = static_cast<OLECHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        RETURN_HR_IF_NULL(STG_E_INSUFFICIENTMEMORY, s);
        std::memcpy(s, name.data(), name.size() * sizeof(OLECHAR));
        s[name.size()] = 0;
        st->pwcsName = s;
    }
    st->type = x.type;
    st->cbSize.QuadPart = x.type == STGTY_STREAM ? x.size : 0;
    st->ctime = {static_cast<DWORD>(x.ctime), static_cast<DWORD>(x.ctime >> 32)};
    st->mtime = {static_cast<DWORD>(x.mtime), static_cast<DWORD>(x.mtime >> 32)};
    st->atime = {static_cast<DWORD>(x.atime), static_cast<DWORD>(x.atime >> 32)};
    st->grfMode = mode;
    st->clsid = x.clsid;
    st->grfStateBits = x.state_bits;
    return S_OK;
}

std::uint64_t max_stream_size(const document& doc) noexcept {
    // Version 3 stores 32-bit sizes; version 4 is held to what memory can sensibly hold.
    return doc.sector_size == 512 ? 0xFFFFFFFFull : (1ull << 40);
}

}  // namespace platform::storage
