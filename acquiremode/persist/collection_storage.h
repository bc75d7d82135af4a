#pragma once
// The stored forms of a collection's items, shared by every persistable collection.
//
// Storage form: "Contents" holds the collection's own stream form (its property record);
// "Objects" holds one storage per item, "Object0", "Object1", ... by 0-based position, each
// carrying the item's class identifier and holding the item's own storage form.
// Property-bag form: the collection's properties, then each item as an object reference under
// "Object0", "Object1", ...
//
// The collection keeps its changed flag; these functions say what became of the items.
#include <functional>
#include <span>
#include <string>

#include "platform/com.h"

namespace acquiremode::persist {

// "Object%d" for a 0-based position, held in place: a save or load of many items makes no
// allocation for their names.
struct item_name {
    OLECHAR text[32];
    const OLECHAR* c_str() const noexcept { return text; }
};
item_name item_element_name(std::size_t position) noexcept;

// Appends a re-created item to the collection through the class's own path.
using append_item = std::function<HRESULT(IUnknown* item)>;

// Writes "Contents" through the object's own stream form (sameAsLoad as its clearDirty), then
// "Objects" (replacing one stored before) with a storage per item. Returns the failure that
// stopped the save ("Contents" or "Objects" not written, an item storage not created); an
// item that fails to write itself does not stop the others and its failure is returned at
// the end, so a partly written store never passes for a complete one.
[[nodiscard]] HRESULT SaveCollectionToStorage(IUnknown* self, std::span<IUnknown* const> items, IStorage* storage,
                                              BOOL sameAsLoad) noexcept;

// Reads "Contents" into the object (a missing or unreadable one leaves its properties as they
// are), then re-creates the items of "Objects" by class, in order until the first missing
// position, appending each before loading it. S_FALSE when there is no "Objects"; E_FAIL at a
// storage with the null class (the items before stay appended). An item whose class cannot be
// made or whose storage form fails to load does not stop the load: the first such failure is
// returned at the end. A created object without `item_iid` is skipped.
// With `append_after_load`, each item is loaded first and appended whole: for a collection whose
// append acts on what the item holds (the active profiles apply it and keep one per category).
[[nodiscard]] HRESULT LoadCollectionFromStorage(IUnknown* self, IStorage* storage, REFIID item_iid,
                                                const append_item& append, bool append_after_load = false) noexcept;

// Writes each item as an object reference under its "Object%d" key. A failing write does not
// stop the others and the first failure is returned, so a bag with a gap never passes for a
// complete one; otherwise the last write's result (`none` when there are no items).
[[nodiscard]] HRESULT SaveItemsToBag(std::span<IUnknown* const> items, IPropertyBag* bag, HRESULT none) noexcept;

// Reads "Object0", "Object1", ... until a key is missing (S_OK) and appends each object.
// E_FAIL when a value is no object; S_OK, ending the load, for a null object or one without
// `item_iid`.
[[nodiscard]] HRESULT LoadItemsFromBag(IPropertyBag* bag, IErrorLog* log, REFIID item_iid,
                                       const append_item& append) noexcept;

// True when some item's storage form answers IsDirty with exactly S_OK.
bool AnyItemDirty(std::span<IUnknown* const> items) noexcept;

}  // namespace acquiremode::persist
