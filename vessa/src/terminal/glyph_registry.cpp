/*
 * Keeps a list of entries in registration order beside a hash map from code point to list
 * iterator. Every change updates both, and a list iterator stays valid when other entries are
 * erased, so the map can hold them.
 */
#include "terminal/glyph_registry.h"

#include <utility>

namespace vessa {

const RegisteredGlyph* GlyphRegistry::find(std::uint32_t codePoint) const {
    const auto found = index_.find(codePoint);
    return found == index_.end() ? nullptr : &found->second->glyph;
}

void GlyphRegistry::put(std::uint32_t codePoint, RegisteredGlyph glyph) {
    // Removing first means a re-registered code point goes to the back as the newest, and the
    // index never holds two iterators for one code point.
    remove(codePoint);
    entries_.push_back(Entry{codePoint, std::move(glyph)});
    index_.emplace(codePoint, std::prev(entries_.end()));
    // Only a new code point can push the size past the bound, since a replacement already removed
    // its old entry. For example, 1024 entries plus a new one makes 1025, and the front entry
    // goes.
    if (entries_.size() > kMaxEntries) remove(entries_.front().codePoint);
}

bool GlyphRegistry::remove(std::uint32_t codePoint) {
    const auto found = index_.find(codePoint);
    if (found == index_.end()) return false;
    // The list entry is erased through the stored iterator before the map entry that holds that
    // iterator is erased.
    entries_.erase(found->second);
    index_.erase(found);
    return true;
}

void GlyphRegistry::clear() {
    index_.clear();
    entries_.clear();
}

}  // namespace vessa
