/*
 * Holds a zip directory's entries in segments of blocks that two arrays can share, copying a
 * segment, or only a short run of it, when one array changes it. Each entry keeps its name, extra
 * area and comment either in a text arena or in a heap block of its own, and its tail_ word tells
 * which: an odd value is the own block's address plus 1, an even nonzero value points at an arena
 * block of three 16-bit lengths followed by the texts, and zero means no texts. AssignDirItems
 * makes an array share another's segments and arena chunks. Later edits go through own() or
 * editable(), and deletions cut shared segments into runs instead of copying them, up to kMaxCuts
 * cuts per segment. Free helpers read saturated 32-bit sizes and offsets through their Zip64
 * values, hold the offsets of entries a commit moved until they are stored, and fill the item
 * descriptions given to callers.
 */
#include "updater/ziparchive/zadirarray.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "updater/ziparchive/zaexcept.h"
#include "updater/ziparchive/zarecords.h"

namespace ziparchive {

// Texts and pending data of an entry with a block of its own; tail_ then holds this block's
// address plus 1.
struct TDirItem::Owned {
  std::string Name;
  std::string Extra;
  std::string Comment;
  TDirItemPending Pending;
};

namespace {

// Bytes of the three 16-bit lengths (name, extra area, comment) in front of an arena block's
// texts.
constexpr size_t kBlockHeader = 6;

struct ArenaTexts {
  std::string_view name, extra, comment;
};

// With lengths 3, 0 and 5, the name is bytes 6 to 8, the extra area is empty and the comment is
// bytes 9 to 13.
ArenaTexts arenaTexts(uintptr_t tail) {
  const char* b = reinterpret_cast<const char*>(tail);
  const uint8_t* u = reinterpret_cast<const uint8_t*>(b);
  size_t n = GetU16(u), e = GetU16(u + 2), c = GetU16(u + 4);
  b += kBlockHeader;
  return {std::string_view(b, n), std::string_view(b + n, e), std::string_view(b + n + e, c)};
}

// Lengths above 65535 are stored as 65535, while the text itself keeps its full size.
uint16_t clamp16(size_t n) { return uint16_t(std::min<size_t>(n, kSaturated16)); }

// The output buffer is sized to the input, then cut to the length NormalizeExtraArea returns.
std::string normalizedArea(std::string_view area) {
  std::string out(area.size(), '\0');
  out.resize(NormalizeExtraArea(reinterpret_cast<const uint8_t*>(area.data()), area.size(),
                                reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

// Empty pending data returned for entries without an own block; HasPending tells it apart by its
// address.
const TDirItemPending kNoPending{};

}  // namespace

// Arena blocks start at even addresses, because Allocate rounds every size up to even, and heap
// blocks are aligned, so the low bit alone tells the two kinds apart.
TDirItem::Owned* TDirItem::owned() const {
  return (tail_ & 1) ? reinterpret_cast<Owned*>(tail_ - 1) : nullptr;
}

// The first edit copies the arena texts into a new own block; the arena block stays, since the
// arena and not the entry holds it.
TDirItem::Owned& TDirItem::makeOwned() {
  if (Owned* o = owned()) return *o;
  auto o = std::make_unique<Owned>();
  if (tail_) {
    ArenaTexts t = arenaTexts(tail_);
    o->Name = t.name;
    o->Extra = t.extra;
    o->Comment = t.comment;
  }
  tail_ = reinterpret_cast<uintptr_t>(o.release()) + 1;
  return *owned();
}

void TDirItem::release() {
  delete owned();
  tail_ = 0;
}

TDirItem::TDirItem(const TDirItem& other) { *this = other; }

// The copy is built before release(), so a failed allocation leaves this entry unchanged. Arena
// texts are copied into an own block, because this entry may sit in an array whose arena does not
// hold them.
TDirItem& TDirItem::operator=(const TDirItem& other) {
  if (&other == this) return *this;
  std::unique_ptr<Owned> copy;
  if (Owned* o = other.owned()) {
    copy = std::make_unique<Owned>(*o);
  } else if (other.tail_) {
    ArenaTexts t = arenaTexts(other.tail_);
    copy = std::make_unique<Owned>(Owned{std::string(t.name), std::string(t.extra), std::string(t.comment), {}});
  }
  static_cast<TDirItemFields&>(*this) = other;
  release();
  if (copy) tail_ = reinterpret_cast<uintptr_t>(copy.release()) + 1;
  return *this;
}

TDirItem::TDirItem(TDirItem&& other) noexcept { *this = std::move(other); }

// Takes over the tail, whether an own block or an arena pointer, and leaves other with no texts,
// so only one entry frees an own block.
TDirItem& TDirItem::operator=(TDirItem&& other) noexcept {
  if (&other == this) return *this;
  release();
  static_cast<TDirItemFields&>(*this) = other;
  tail_ = other.tail_;
  other.tail_ = 0;
  return *this;
}

TDirItem::~TDirItem() { release(); }

std::string_view TDirItem::Name() const {
  if (Owned* o = owned()) return o->Name;
  return tail_ ? arenaTexts(tail_).name : std::string_view();
}

std::string_view TDirItem::ExtraArea() const {
  if (Owned* o = owned()) return o->Extra;
  return tail_ ? arenaTexts(tail_).extra : std::string_view();
}

std::string_view TDirItem::Comment() const {
  if (Owned* o = owned()) return o->Comment;
  return tail_ ? arenaTexts(tail_).comment : std::string_view();
}

void TDirItem::SetName(std::string_view name) {
  std::string copy(name);  // name may lie in this entry's own block
  makeOwned().Name = std::move(copy);
  NameLength = clamp16(name.size());
}

void TDirItem::SetComment(std::string_view comment) {
  std::string copy(comment);
  makeOwned().Comment = std::move(copy);
  CommentLength = clamp16(comment.size());
}

void TDirItem::SetExtraArea(std::string_view area) {
  std::string copy = normalizedArea(area);
  makeOwned().Extra = std::move(copy);
}

// Each field is written as id, size and data. Data over 65535 bytes is cut to 65535, so the stated
// size stays true: a 70000-byte field keeps 65535 bytes.
void TDirItem::SetExtraFields(const std::vector<TZAExtraField>& fields) {
  std::string area;
  for (const TZAExtraField& f : fields) {
    const uint16_t size = clamp16(f.Data.size());
    uint8_t head[4];
    PutU16(head, f.HeaderId);
    PutU16(head + 2, size);
    area.append(reinterpret_cast<const char*>(head), 4);
    area.append(reinterpret_cast<const char*>(f.Data.data()), size);
  }
  makeOwned().Extra = std::move(area);
}

const TDirItemPending& TDirItem::Pending() const {
  Owned* o = owned();
  return o ? o->Pending : kNoPending;
}

TDirItemPending& TDirItem::EditPending() { return makeOwned().Pending; }

// An entry whose own block holds only texts, or all-default pending data, counts as having none.
bool TDirItem::HasPending() const {
  const TDirItemPending& p = Pending();
  return &p != &kNoPending &&
         (!p.OldName.empty() || !p.EntryPassword.empty() || !p.SourceFileName.empty() || p.SourceStream ||
          p.SourcePosition != 0 || p.OwnsSourceStream);
}

// A stream that is not owned gets a deleter that does nothing, so the entry holds it like an owned
// one without ever deleting the caller's stream. A null stream is never marked as owned.
void TDirItem::SetSourceStream(TZAStream* stream, bool owns) {
  TDirItemPending& p = EditPending();
  p.OwnsSourceStream = owns && stream != nullptr;
  if (stream == nullptr) {
    p.SourceStream.reset();
  } else if (owns) {
    p.SourceStream.reset(stream);
  } else {
    p.SourceStream = std::shared_ptr<TZAStream>(stream, [](TZAStream*) {});
  }
}

TZAExtraFieldView TZAExtraFieldList::iterator::operator*() const {
  TZAExtraFieldView v;
  v.HeaderId = GetU16(p_);
  v.DataSize = GetU16(p_ + 2);
  v.Data = std::span<const uint8_t>(p_ + 4, v.DataSize);
  return v;
}

// Steps over the 4-byte header and the data size that header states.
TZAExtraFieldList::iterator& TZAExtraFieldList::iterator::operator++() {
  p_ += 4 + GetU16(p_ + 2);
  return *this;
}

// Counts by walking the area, so the cost grows with the number of fields.
size_t TZAExtraFieldList::size() const {
  size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

// Code 3 when index is at or past the number of fields.
TZAExtraFieldView TZAExtraFieldList::operator[](size_t index) const {
  auto it = begin();
  for (size_t i = 0; i < index && it != end(); ++i) ++it;
  if (it == end()) throw EZAException::CreateForCode(3);
  return *it;
}

// A 32-bit field of 0xFFFFFFFF means the real value stands in the Zip64 field.
int64_t EffectiveCompressedSize(const TDirItem& it) {
  return it.CompressedSize == 0xFFFFFFFFu ? it.Zip64CompressedSize : static_cast<int64_t>(it.CompressedSize);
}

int64_t EffectiveUncompressedSize(const TDirItem& it) {
  return it.UncompressedSize == 0xFFFFFFFFu ? it.Zip64UncompressedSize : static_cast<int64_t>(it.UncompressedSize);
}

int64_t EffectiveLocalHeaderOffset(const TDirItem& it) {
  return it.LocalHeaderOffset == 0xFFFFFFFFu ? it.Zip64LocalHeaderOffset : static_cast<int64_t>(it.LocalHeaderOffset);
}

// 5,000,000,000 gives field 0xFFFFFFFF, zip64 = value and hasZip64 set; 1000 gives field 1000 and
// leaves zip64 and hasZip64 as they were. always forces the Zip64 form even for small values.
void StoreEffective(int64_t value, bool always, uint32_t& field, int64_t& zip64, bool& hasZip64) {
  if (always || static_cast<uint64_t>(value) >= kSaturated32) {
    hasZip64 = true;
    field = kSaturated32;
    zip64 = value;
  } else {
    field = static_cast<uint32_t>(value);
  }
}

char* TZATextArena::Allocate(size_t size) {
  // 7 becomes 8; even sizes keep each following block at an even address, which owned() needs.
  size = (size + 1) & ~size_t(1);
  if (size > left_) {
    constexpr size_t kLargestChunk = 1 << 20;
    // Blocks over 256 KiB, a quarter of the largest chunk, get their own chunk.
    if (size > kLargestChunk / 4) {
      // A large block gets a chunk of its own; the current one stays in use.
      chunks_.emplace_back(new char[size]);
      reserved_ += size;
      return chunks_.back().get();
    }
    // A new chunk holds at least the block, whatever the size its turn would give it.
    const size_t chunk = std::max(nextChunk_, size);
    chunks_.emplace_back(new char[chunk]);
    next_ = chunks_.back().get();
    left_ = chunk;
    reserved_ += chunk;
    nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
  }
  char* p = next_;
  next_ += size;
  left_ -= size;
  return p;
}

// Holding the other's chunks keeps the texts that shared entries point at alive while either arena
// lives. Clearing next_ makes the next allocation open a fresh chunk, so this arena never writes
// into a chunk the other may still fill.
void TZATextArena::Share(const TZATextArena& other) {
  if (&other == this) return;
  chunks_.insert(chunks_.end(), other.chunks_.begin(), other.chunks_.end());
  next_ = nullptr;
  left_ = 0;
}

void TZATextArena::Clear() {
  chunks_.clear();
  next_ = nullptr;
  left_ = 0;
  nextChunk_ = 16 << 10;
  reserved_ = 0;
}

TZADirArray::~TZADirArray() { ClearDirItems(); }

// code is the one the exception carries; the callers below pass 1 to put, 2 to get, 3 to read,
// edit or set texts and 4 to delete.
void TZADirArray::checkIndex(int index, int32_t code) const {
  if (index < 0 || index >= count_) throw EZAException::CreateForCode(code);
}

// Uniform means every segment but the last holds kSegmentSize entries, so shift and mask give the
// place; otherwise starts_ holds each segment's first index.
TZADirArray::Place TZADirArray::locate(int index) const {
  if (uniform_) return {size_t(index >> kSegmentShift), index & (kSegmentSize - 1)};
  // Entries are mostly visited in order: the segment of the last visit, or the next one.
  for (size_t s = lastSegment_; s < lastSegment_ + 2 && s < starts_.size(); ++s) {
    if (index >= starts_[s] && (s + 1 == starts_.size() || index < starts_[s + 1])) {
      lastSegment_ = s;
      return {s, index - starts_[s]};
    }
  }
  // With starts 0, 100 and 150, index 120 makes upper_bound point at 150; the segment before it,
  // 1, holds the entry at slot 20.
  const size_t s = size_t(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
  lastSegment_ = s;
  return {s, index - starts_[s]};
}

// Makes a segment writable by this array alone, with room for room more entries. An unshared
// segment that already has the room stays in place. A shared segment's entries are copied, and an
// unshared one's are moved.
void TZADirArray::own(size_t segment, int room) {
  Segment& seg = segments_[segment];
  const bool copy = shared(seg);
  if (!copy && seg.count + room <= seg.capacity) return;
  const int capacity = seg.count + room;
  std::shared_ptr<TDirItem[]> block(new TDirItem[size_t(capacity)]);
  for (int k = 0; k < seg.count; ++k) {
    TDirItem& from = seg.at(k);
    TDirItem& to = block[k];
    if (!copy) {
      to = std::move(from);
    } else if (from.tail_ & 1) {
      to = from;  // a block of its own: copied
    } else {
      static_cast<TDirItemFields&>(to) = from;
      to.tail_ = from.tail_;  // in the arena, which both arrays hold
    }
  }
  // The new block starts at slot 0 with no cuts, so later splits count from zero again.
  seg.items = std::move(block);
  seg.first = 0;
  seg.capacity = capacity;
  seg.cuts = 0;
}

// Copy-on-write access: an entry in a shared segment is first copied, either with its whole
// segment or with only the run around it.
TDirItem& TZADirArray::editable(int index) {
  Place p = locate(index);
  Segment& seg = segments_[p.segment];
  if (shared(seg)) {
    if (seg.count <= 2 * kCopiedRun || seg.cuts >= kMaxCuts) {
      own(p.segment);
    } else {
      // A few slots around the entry are copied; the rest stays shared, in one or two runs.
      const int from = p.slot / kCopiedRun * kCopiedRun, to = std::min(from + kCopiedRun, seg.count);
      const Segment whole = seg;
      std::vector<Segment> pieces;
      // The front piece's capacity equals its count, so growing it cannot write into the shared
      // slots after it. The back piece keeps the rest of the old block's capacity.
      if (from > 0) pieces.push_back({whole.items, whole.first, from, from, uint8_t(whole.cuts + 1)});
      pieces.push_back({whole.items, whole.first + from, to - from, to - from, 0});
      if (to < whole.count)
        pieces.push_back({whole.items, whole.first + to, whole.count - to, whole.capacity - to, uint8_t(whole.cuts + 1)});
      segments_.erase(segments_.begin() + std::ptrdiff_t(p.segment));
      segments_.insert(segments_.begin() + std::ptrdiff_t(p.segment), pieces.begin(), pieces.end());
      const size_t copied = p.segment + (from > 0 ? 1 : 0);
      own(copied);
      // Unequal segments break the shift-and-mask lookup, so starts_ is rebuilt and p is moved to
      // the copied piece.
      indexSegments();
      p = {copied, p.slot - from};
    }
  }
  return segments_[p.segment].at(p.slot);
}

// Fills the last segment before opening new ones of kSegmentSize. own() makes the last segment
// unshared with room up to kSegmentSize, so new slots never land in a block another array reads.
void TZADirArray::appendSlots(int count) {
  while (count > 0) {
    if (segments_.empty() || segments_.back().count >= kSegmentSize) {
      // Outside uniform mode, the new segment's first index is recorded before it is added.
      if (!uniform_) starts_.push_back(count_);
      segments_.push_back({std::shared_ptr<TDirItem[]>(new TDirItem[kSegmentSize]), 0, 0, kSegmentSize, 0});
    }
    Segment& last = segments_.back();
    own(segments_.size() - 1, kSegmentSize - last.count);
    const int n = std::min(count, kSegmentSize - last.count);
    last.count += n;
    count_ += n;
    count -= n;
  }
}

// Whole trailing segments are dropped first. In a segment cut partway, the removed slots are reset
// to empty entries, which frees their own blocks.
void TZADirArray::truncate(int count) {
  while (count_ > count) {
    const size_t s = segments_.size() - 1;
    const int start = segmentStart(s);
    if (start >= count) {
      count_ = start;
      segments_.pop_back();
      if (!uniform_) starts_.pop_back();
      continue;
    }
    own(s);
    Segment& seg = segments_[s];
    for (int k = count - start; k < seg.count; ++k) seg.at(k) = TDirItem{};
    seg.count = count - start;
    count_ = count;
  }
}

// Empty segments are removed; the array is uniform only when every segment but the last is full.
void TZADirArray::indexSegments() {
  segments_.erase(std::remove_if(segments_.begin(), segments_.end(), [](const Segment& s) { return s.count == 0; }),
                  segments_.end());
  uniform_ = true;
  for (size_t s = 0; s + 1 < segments_.size(); ++s) uniform_ = uniform_ && segments_[s].count == kSegmentSize;
  starts_.clear();
  if (uniform_) return;
  int start = 0;
  for (const Segment& seg : segments_) {
    starts_.push_back(start);
    start += seg.count;
  }
}

// Capacity grows in steps that double up to kMaxGrowthStep. With capacity 100 and the step doubled
// to 64, asking for 120 gives 164 and asking for 300 gives 300, never more than INT_MAX.
void TZADirArray::SetDirItemCount(int count) {
  if (count < 0) throw EZAException::CreateForCode(1);
  int capacity = Capacity();
  if (count > capacity) {
    growthStep_ = std::min(growthStep_ * 2, kMaxGrowthStep);
    capacity_ = int(std::min<int64_t>(std::max<int64_t>(int64_t(capacity) + growthStep_, count), INT_MAX));
  }
  // Zero frees everything, the arena chunks and the sharing with other arrays included.
  if (count == 0) {
    std::vector<Segment>().swap(segments_);
    family_.reset();
    starts_.clear();
    uniform_ = true;
    count_ = 0;
    capacity_ = 0;
    arena_.Clear();
  } else if (count > count_) {
    appendSlots(count - count_);
  } else {
    truncate(count);
  }
}

// Copy assignment gives item its own copy of the texts, so it stays valid after this array changes
// or clears its arena.
void TZADirArray::GetDirItem(int index, TDirItem& item) const {
  checkIndex(index, 2);
  item = slot(index);
}

void TZADirArray::intern(TDirItem& item, std::string_view name, std::string_view extraArea,
                         std::string_view comment) {
  // Texts longer than 65535 bytes cannot be measured by the 16-bit block header; when all three
  // texts are empty, tail_ stays 0.
  item.release();
  if (name.empty() && extraArea.empty() && comment.empty()) return;
  if (name.size() > kSaturated16 || extraArea.size() > kSaturated16 || comment.size() > kSaturated16) {
    // Too long for a block: kept apart (the writer refuses such an entry anyway).
    TDirItem::Owned& o = item.makeOwned();
    o.Name = name;
    o.Extra = extraArea;
    o.Comment = comment;
    return;
  }
  // One block per entry, header and texts together; the arena keeps it until Clear.
  char* b = arena_.Allocate(kBlockHeader + name.size() + extraArea.size() + comment.size());
  uint8_t* u = reinterpret_cast<uint8_t*>(b);
  PutU16(u, uint16_t(name.size()));
  PutU16(u + 2, uint16_t(extraArea.size()));
  PutU16(u + 4, uint16_t(comment.size()));
  char* p = b + kBlockHeader;
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  if (!extraArea.empty()) std::memcpy(p, extraArea.data(), extraArea.size());
  p += extraArea.size();
  if (!comment.empty()) std::memcpy(p, comment.data(), comment.size());
  item.tail_ = reinterpret_cast<uintptr_t>(b);
}

void TZADirArray::SetDirItemTexts(int index, std::string_view name, std::string_view extraArea,
                                  std::string_view comment) {
  checkIndex(index, 3);
  TDirItem& item = slot(index);
  // Pending data lives in the own block, which intern would free, so the texts go into that block
  // instead.
  if (item.HasPending()) {
    TDirItem::Owned& o = item.makeOwned();
    o.Name = name;
    o.Extra = normalizedArea(extraArea);
    o.Comment = comment;
    return;
  }
  // scratch_ is a reused buffer, sized to the input before the area is normalized into it.
  scratch_.resize(extraArea.size());
  scratch_.resize(NormalizeExtraArea(reinterpret_cast<const uint8_t*>(extraArea.data()), extraArea.size(),
                                     reinterpret_cast<uint8_t*>(scratch_.data())));
  intern(item, name, scratch_, comment);
}

void TZADirArray::PutDirItem(int index, const TDirItem& item) {
  checkIndex(index, 1);
  // When slot() copies a shared segment, the other array keeps the old one: item stays valid.
  TDirItem& target = slot(index);
  if (&target == &item) return;
  // With pending data the whole entry is copied, pending part included. Otherwise the fields are
  // copied and the texts are interned into this array's arena, so item may come from another
  // array.
  if (item.HasPending()) {
    target = item;
    return;
  }
  static_cast<TDirItemFields&>(target) = item;
  intern(target, item.Name(), item.ExtraArea(), item.Comment());
}

TDirItem& TZADirArray::EditDirItem(int index) {
  checkIndex(index, 3);
  return slot(index);
}

const TDirItem& TZADirArray::DirItemAt(int index) const {
  checkIndex(index, 3);
  return slot(index);
}

void TZADirArray::DeleteDirItem(int index) { DeleteDirItems({index}); }

void TZADirArray::DeleteDirItems(std::vector<int> indexes) {
  // Every index is checked before anything changes, so one bad index leaves the array untouched;
  // duplicates are dropped so count_ falls by the number of distinct entries.
  for (int index : indexes) checkIndex(index, 4);
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  if (indexes.empty()) return;
  if (indexes.size() == 1) {
    deleteOne(indexes.front());
    return;
  }
  // Segments without a removed entry stay as they are. A shared one is cut into the runs it
  // keeps, unless that makes too many; any other is compacted.
  std::vector<Segment> kept;
  kept.reserve(segments_.size());
  size_t next = 0;  // the next index to remove
  for (size_t s = 0; s < segments_.size(); ++s) {
    const int start = segmentStart(s);
    const int end = start + segments_[s].count;
    size_t last = next;
    while (last < indexes.size() && indexes[last] < end) ++last;
    if (last == next) {
      kept.push_back(std::move(segments_[s]));
      continue;
    }
    // At start 0 with 10 entries, removing 3 and 7 leaves shared runs [0,3), [4,7) and [8,10),
    // with capacities 3, 3 and the block's capacity minus 8; each run's cuts grow by 2.
    if (shared(segments_[s]) && segments_[s].cuts + (last - next) <= kMaxCuts) {
      const Segment whole = std::move(segments_[s]);
      int from = 0;
      for (size_t r = next; r <= last; ++r) {
        const int to = r < last ? indexes[r] - start : whole.count;
        if (to > from) {
          const int capacity = to < whole.count ? to - from : whole.capacity - from;
          kept.push_back({whole.items, whole.first + from, to - from, capacity, uint8_t(whole.cuts + (last - next))});
        }
        from = to + 1;
      }
      next = last;
      continue;
    }
    own(s);
    Segment& seg = segments_[s];
    int keep = 0;
    for (int k = 0; k < seg.count; ++k) {
      // Compacts in place: removed slots are reset, and the kept ones slide down over them.
      if (next < last && indexes[next] == start + k) {
        ++next;
        seg.at(k) = TDirItem{};  // frees what the entry owns
        continue;
      }
      if (keep != k) seg.at(keep) = std::move(seg.at(k));
      ++keep;
    }
    for (int k = keep; k < seg.count; ++k) seg.at(k) = TDirItem{};
    seg.count = keep;
    kept.push_back(std::move(seg));
  }
  segments_ = std::move(kept);
  count_ -= int(indexes.size());
  indexSegments();
}

void TZADirArray::deleteOne(int index) {
  const Place p = locate(index);
  Segment& seg = segments_[p.segment];
  // Removing slot 4 of 10 leaves runs of 4 and 5 entries on the same block; the front run's
  // capacity equals its count.
  if (shared(seg) && seg.cuts < kMaxCuts) {
    // Cut in the runs before and after the entry, which stay shared.
    const Segment whole = std::move(seg);
    Segment pieces[2];
    size_t n = 0;
    const uint8_t cuts = uint8_t(whole.cuts + 1);
    if (p.slot > 0) pieces[n++] = {whole.items, whole.first, p.slot, p.slot, cuts};
    if (p.slot + 1 < whole.count)
      pieces[n++] = {whole.items, whole.first + p.slot + 1, whole.count - p.slot - 1, whole.capacity - p.slot - 1, cuts};
    const auto at = segments_.erase(segments_.begin() + std::ptrdiff_t(p.segment));
    segments_.insert(at, pieces, pieces + n);
  } else {
    own(p.segment);
    Segment& mine = segments_[p.segment];
    for (int k = p.slot; k + 1 < mine.count; ++k) mine.at(k) = std::move(mine.at(k + 1));
    mine.at(mine.count - 1) = TDirItem{};  // frees what the entry owns
    --mine.count;
  }
  --count_;
  indexSegments();
}

// capacity_ is kept here, unlike in SetDirItemCount(0).
void TZADirArray::ClearDirItems() {
  std::vector<Segment>().swap(segments_);
  family_.reset();
  starts_.clear();
  uniform_ = true;
  count_ = 0;
  arena_.Clear();
}

// family_ is created on the first share and then held by both arrays.
void TZADirArray::AssignDirItems(const TZADirArray& other) {
  if (&other == this) return;
  ClearDirItems();
  // The entries are shared until either array changes them; texts in the other's arena are
  // shared too: they never change there.
  if (!other.family_) other.family_ = std::make_shared<const int>(0);
  family_ = other.family_;
  segments_ = other.segments_;
  starts_ = other.starts_;
  uniform_ = other.uniform_;
  count_ = other.count_;
  // Capacity is only raised, never lowered below the shared count.
  capacity_ = std::max(capacity_, count_);
  arena_.Share(other.arena_);
}

// Only segments that hold a selected entry are made writable, so unchanged segments stay shared.
void TZADirArray::ClearDirItemSelection() {
  for (size_t s = 0; s < segments_.size(); ++s) {
    const Segment& seg = segments_[s];
    bool any = false;
    for (int k = 0; k < seg.count && !any; ++k) any = seg.at(k).Selected;
    if (!any) continue;
    own(s);
    for (int k = 0; k < segments_[s].count; ++k) segments_[s].at(k).Selected = false;
  }
}

int TZADirArray::SelectedCount() const {
  int n = 0;
  for (const Segment& seg : segments_)
    for (int k = 0; k < seg.count; ++k) n += seg.at(k).Selected ? 1 : 0;
  return n;
}

// A negative index counts as 0; count_ is returned when no entry from index on is selected.
int TZADirArray::NextSelected(int index) const {
  if (index < 0) index = 0;
  if (index >= count_) return count_;
  const Place p = locate(index);
  int start = index - p.slot;
  for (size_t s = p.segment; s < segments_.size(); ++s) {
    const Segment& seg = segments_[s];
    for (int k = s == p.segment ? p.slot : 0; k < seg.count; ++k)
      if (seg.at(k).Selected) return start + k;
    start += seg.count;
  }
  return count_;
}

// One offset for each entry from first on; -1 marks an entry not moved.
void TZAMovedOffsets::Reset(int first, int count) {
  first_ = first;
  offsets_.assign(size_t(std::max(count, 0)), -1);
}

// Code 3 for an index outside the recorded range.
void TZAMovedOffsets::Record(int index, int64_t offset) {
  const int64_t k = int64_t(index) - first_;
  if (k < 0 || uint64_t(k) >= offsets_.size()) throw EZAException::CreateForCode(3);
  offsets_[size_t(k)] = offset;
}

// Removing the slot shifts later entries down by one, as the directory does after a deletion; an
// index outside the range changes nothing.
void TZAMovedOffsets::Erase(int index) {
  const int64_t k = int64_t(index) - first_;
  if (k >= 0 && uint64_t(k) < offsets_.size()) offsets_.erase(offsets_.begin() + k);
}

// Returns a copy of the fields with the recorded offset in it; the directory itself is unchanged.
TDirItemFields TZAMovedOffsets::Apply(const TZADirArray& dir, int index) const {
  TDirItemFields fields = dir.DirItemAt(index);
  const int64_t k = int64_t(index) - first_;
  if (k >= 0 && uint64_t(k) < offsets_.size() && offsets_[size_t(k)] >= 0) {
    StoreEffective(offsets_[size_t(k)], false, fields.LocalHeaderOffset, fields.Zip64LocalHeaderOffset,
                   fields.HasZip64);
  }
  return fields;
}

// Writes each recorded offset into the directory, then frees the buffer.
void TZAMovedOffsets::StoreInto(TZADirArray& dir) {
  for (size_t k = 0; k < offsets_.size(); ++k) {
    if (offsets_[k] < 0) continue;
    TDirItem& item = dir.EditDirItem(first_ + int(k));
    StoreEffective(offsets_[k], false, item.LocalHeaderOffset, item.Zip64LocalHeaderOffset, item.HasZip64);
  }
  std::vector<int64_t>().swap(offsets_);
}

// 30 compressed bytes of 100 give 70; 120 of 100 give 0, not a negative rate; an uncompressed size
// of 0 gives 100.
double CompressionRateFor(int64_t compressedSize, int64_t uncompressedSize) {
  if (uncompressedSize <= 0) return 100;
  double rate = (1.0 - static_cast<double>(compressedSize) / static_cast<double>(uncompressedSize)) * 100.0;
  return rate < 0 ? 0 : rate;
}

void FillArchiveItem(const TDirItem& entry, TZAArchiveItem& item) {
  std::string name(entry.Name());
  // "docs/a/" gives StoredPath "docs\" and ItemName "a"; "x.txt" gives an empty path.
  std::replace(name.begin(), name.end(), '/', '\\');
  if (!name.empty() && name.back() == '\\') name.pop_back();
  size_t cut = name.find_last_of('\\');
  item.StoredPath = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  item.ItemName = cut == std::string::npos ? name : name.substr(cut + 1);
  item.CompressedSize = EffectiveCompressedSize(entry);
  item.UncompressedSize = EffectiveUncompressedSize(entry);
  item.CompressionRate = CompressionRateFor(item.CompressedSize, item.UncompressedSize);
  // Bit 0 of the entry's general-purpose flags.
  item.Encrypted = (entry.Flags & 1) != 0;
  item.LastModFileDate = entry.LastModDate;
  item.LastModFileTime = entry.LastModTime;
  item.CRC = entry.Crc32;
  item.ExternalFileAttributes = entry.ExternalAttributes;
  item.Comment = entry.Comment();
}

}  // namespace ziparchive
