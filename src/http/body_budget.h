// The memory that response bodies hold at once in this process, bounded: a body reserves its
// bytes as they arrive (all of them at once when its length is announced) and gives them back
// when the response holding it is gone. A body that finds no room fails its request instead of
// growing the process past the bound. Safe to use from many threads at once.
//
//   http::BodyReservation reserved;
//   if (!reserved.Grow(n, limit)) return Refuse();   // the bodies held at once would pass limit
#pragma once

#include <cstddef>

namespace http {

class BodyReservation {
 public:
  BodyReservation() = default;
  // Gives back what it holds.
  ~BodyReservation();
  BodyReservation(BodyReservation&& other) noexcept;
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;

  // Reserves `bytes` more, unless every reservation of the process would then hold more than
  // `limit` together: then false, and nothing more is reserved.
  bool Grow(size_t bytes, size_t limit);

  size_t bytes() const { return bytes_; }

  // What every reservation of the process holds together.
  static size_t HeldByProcess();

 private:
  size_t bytes_ = 0;
};

}  // namespace http
