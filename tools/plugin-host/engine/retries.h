// The plugin's retry lines, counted per object instead of shown one by one: a retry is progress,
// not a warning. The client writes, before each further try,
//
//   [WARN] PATCH /servers/localhost/zones/shop.test. (www.shop.test. A): the server answered
//   500; try 2 of 8 in 77 ms
//
// (in parentheses the record sets a PATCH writes, or the zone a POST creates; the line is one
// line), and a run ends with one line per object that needed more than one try:
//
//   powerdns_record.www: 2 tries
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state_file.h"
#include "schema/value.h"

namespace plugin_host {

class RetryCount {
 public:
  // Counts `line` when it is a retry line; false (nothing counted) for any other line. Safe to
  // call from several threads.
  bool Take(std::string_view line);

  // One line per object that was tried again, "ADDRESS: N tries", found among `objects` (an
  // address and the attributes of a configured or stored object) by zone name, or by owner name
  // and type, a write of a zone's sets that no record set names by the zone's whole-zone
  // object; what matches no object is named as the line named it.
  std::vector<std::string> Lines(
      const std::vector<std::pair<std::string, schema::Value>>& objects) const;

 private:
  struct Tried {
    std::string text;  // as the line names it: record set NAME TYPE, zone NAME, the request
    std::string zone;  // the key of the zone of the request's endpoint, if any
    int tries = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Tried> tried_;  // by what the line names, compared as DNS names are
};

}  // namespace plugin_host
