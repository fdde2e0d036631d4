// The LZ compressor's parsers: which matches to take. Greedy takes the most
// profitable match at each position; lazy also looks one position ahead and
// takes a literal when the next match pays more; optimal prices every path
// through a chunk of positions and takes the cheapest.
#include <algorithm>

#include "pack/lz_encoder_impl.h"

using namespace lzenc;

LzEncoderImpl::Candidate LzEncoderImpl::bestAt(size_t p) {
  Match matches[kMaxMatch];
  Match shortMatch;
  int n = finder_.findMatches(p, matches, &shortMatch);
  Candidate best;
  uint32_t limit = finder_.limitAt(p);
  auto consider = [&](uint32_t len, uint32_t dist) {
    uint32_t price;
    int k = 0;
    if (prices_.chooseForm(state_, len, dist, &price, &k) == FormNone) return;
    int32_t gain = int32_t(len * prices_.avgLiteral16) - int32_t((price + matchPenalty_) * 16);
    if (gain > best.gain || (gain == best.gain && len > best.length)) {
      best.length = len;
      best.distance = dist;
      best.gain = gain;
    }
  };
  for (int k = 0; k < 4; k++) {
    uint32_t d = state_.rep[k];
    if (d == 0 || d > p || limit < 2) continue;
    uint32_t len = finder_.matchLength(p - d, p, limit);
    if (len >= 2) consider(len, d);
  }
  if (n > 0) {
    consider(matches[n - 1].length, matches[n - 1].distance);
    if (n > 1) consider(matches[n - 2].length, matches[n - 2].distance);
  }
  if (shortMatch.length) consider(2, shortMatch.distance);
  return best;
}

void LzEncoderImpl::parse(size_t limit) {
  if (p_.parser == Optimal) {
    while (finder_.pos() < limit) parseOptimalChunk(limit);
    return;
  }
  size_t pos = finder_.pos();
  const size_t end = finder_.end();
  while (pos < limit) {
    commitDueFilters(pos);
    Candidate c = bestAt(pos);
    if (c.length == 0) {
      commitLiteral(finder_.at(pos));
      pos++;
      afterCommit();
      continue;
    }
    if (p_.parser == Lazy) {
      while (c.length < uint32_t(p_.niceLength) && pos + 1 < end) {
        Candidate next = bestAt(pos + 1);
        if (next.gain <= c.gain) break;
        commitLiteral(finder_.at(pos));
        pos++;
        commitDueFilters(pos);
        c = next;
      }
    }
    commitMatch(pos, c.length, c.distance);
    pos += c.length;
    finder_.insertUpTo(pos);
    afterCommit();
  }
  finder_.setPos(pos);
}

void LzEncoderImpl::relax(uint32_t to, uint32_t price, const Node& from, uint32_t fromIndex, uint32_t length,
           uint32_t distance, Form form, int repIndex) {
  Node& n = nodes_[to];
  if (price >= n.price) return;
  n.price = price;
  n.length = length;
  n.distance = distance;
  n.from = fromIndex;
  n.state = from.state;
  applyForm(n.state, form, repIndex, length, distance);
}

void LzEncoderImpl::parseOptimalChunk(size_t limit) {
  const size_t p0 = finder_.pos();
  commitDueFilters(p0);
  // A chunk ends at the next filter block's start.
  if (!boundaries_.empty()) {
    const uint64_t at = boundaries_.front().at, here = finder_.offsetOf(p0);
    if (at > here && at - here < limit - p0) limit = p0 + size_t(at - here);
  }
  const uint32_t count = uint32_t(std::min<size_t>(limit - p0, kChunk));
  nodes_.resize(count + kMaxMatch + 1);
  // Nodes are cleared as far as the matches can reach: a chunk often ends
  // early at a long match, long before its last node.
  size_t cleared = 1;
  nodes_[0].price = 0;
  nodes_[0].state = state_;
  nodes_[0].length = 0;
  Match matches[kMaxMatch];
  Match shortMatch;
  uint32_t end = count;
  uint32_t forcedLength = 0, forcedDistance = 0;
  for (uint32_t i = 0; i < count; i++) {
    const size_t p = p0 + i;
    int n = finder_.findMatches(p, matches, &shortMatch);
    const uint32_t limitLen = finder_.limitAt(p);
    for (const size_t reach = std::min<size_t>(i + limitLen + 2, nodes_.size()); cleared < reach;)
      nodes_[cleared++].price = kInfinity;
    const Node here = nodes_[i];
    if (here.price == kInfinity) continue;
    // A long match is taken as it is: searching inside it gains nothing.
    if (n > 0 && matches[n - 1].length >= uint32_t(p_.niceLength)) {
      end = i;
      forcedLength = matches[n - 1].length;
      forcedDistance = matches[n - 1].distance;
      break;
    }
    relax(i + 1, here.price + prices_.main[finder_.at(p)], here, i, 0, 0, FormLiteral, 0);
    // Every match below is priced from here, with the penalty on top.
    Node cur = here;
    cur.price += matchPenalty_;
    uint32_t price;
    int k = 0;
    for (int r = 0; r < 4; r++) {
      uint32_t d = cur.state.rep[r];
      if (d == 0 || d > p || limitLen < 2) continue;
      bool seen = false;
      for (int q = 0; q < r; q++) seen |= cur.state.rep[q] == d;
      if (seen) continue;
      uint32_t len = finder_.matchLength(p - d, p, limitLen);
      if (len >= uint32_t(p_.niceLength)) {
        end = i;
        forcedLength = len;
        forcedDistance = d;
        break;
      }
      // The short and repeat-last forms only fit some lengths; the others
      // take the cheaper of this recent distance and a full distance.
      const uint32_t repMain = prices_.main[259 + r];
      const uint32_t bonus = lengthBonus(d);
      const uint32_t normal = prices_.distancePrice(d);
      for (uint32_t l = 2; l <= len; l++) {
        if (l == 2 || l == cur.state.lastLength) {
          Form f = prices_.chooseForm(cur.state, l, d, &price, &k);
          if (f != FormNone) relax(i + l, cur.price + price, cur, i, l, d, f, k);
          continue;
        }
        const int slot = kLengthSlots.slot[l - 2];
        uint32_t best = repMain + prices_.rep[slot] + lengthBits[slot];
        Form f = FormRep;
        if (l >= 3 + bonus) {
          const int ns = kLengthSlots.slot[l - bonus - 3];
          const uint32_t pn = normal + prices_.main[271 + ns] + lengthBits[ns];
          if (pn < best) {
            best = pn;
            f = FormNormal;
          }
        }
        relax(i + l, cur.price + best, cur, i, l, d, f, r);
      }
    }
    if (forcedLength) break;
    uint32_t from = 3;
    for (int m = 0; m < n; m++) {
      uint32_t d = matches[m].distance;
      const uint32_t* rep = cur.state.rep;
      // A recent distance was priced in full by the loop above.
      if (d != rep[0] && d != rep[1] && d != rep[2] && d != rep[3]) {
        const uint32_t bonus = lengthBonus(d);
        const uint32_t base = cur.price + prices_.distancePrice(d);
        for (uint32_t l = std::max(from, 3 + bonus); l <= matches[m].length; l++) {
          int slot = kLengthSlots.slot[l - bonus - 3];
          relax(i + l, base + prices_.main[271 + slot] + lengthBits[slot], cur, i, l, d,
                FormNormal, 0);
        }
      }
      from = matches[m].length + 1;
    }
    if (shortMatch.length) {
      Form f = prices_.chooseForm(cur.state, 2, shortMatch.distance, &price, &k);
      if (f != FormNone) relax(i + 2, cur.price + price, cur, i, 2, shortMatch.distance, f, k);
    }
  }
  // Walk back from the end and commit the path in order.
  path_.clear();
  for (uint32_t j = end; j > 0; j = nodes_[j].from) path_.push_back(j);
  for (size_t q = path_.size(); q-- > 0;) {
    const Node& nd = nodes_[path_[q]];
    size_t at = p0 + nodes_[path_[q]].from;
    if (nd.length == 0) {
      commitLiteral(finder_.at(at));
    } else {
      commitMatch(at, nd.length, nd.distance);
    }
    afterCommit();
  }
  size_t pos = p0 + end;
  if (forcedLength) {
    commitMatch(pos, forcedLength, forcedDistance);
    pos += forcedLength;
    afterCommit();
  }
  finder_.insertUpTo(pos);
  finder_.setPos(pos);
}
