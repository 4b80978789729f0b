// Hash codes and order of sets of strings. A set holds each value once, keyed by its hash code:
// the IEEE 802.3 CRC-32 of the value's bytes followed by ";" (default) or of the bytes alone
// (the plain-string hash). Values with equal codes count as one; the one added first stays.
// Set order: ascending decimal text of the codes, compared as text ("2..." before "9...").
//
// Sets of nested objects hold each element once by its key: the texts of its attributes in
// name order, each behind its length, a null read as its type's zero value ("", 0, false, an
// empty set) and a set inside as its sorted keys or codes. Keys are exact, so two elements that
// differ anywhere are both kept; set order is ascending key.
//
//   SameElements(prior.Get("record_set"), proposed.Get("record_set"), record_set_attribute)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "schema/value.h"

namespace schema {

struct Attribute;  // declarations.h

enum class SetHash { kDefault, kString };

// REQUIRES: a known, non-null value. Strings hash their bytes; other values their text form.
int64_t HashCode(const Value& value, SetHash hash);

// The codes of the set's known, non-null elements, ascending, each once (equal when two sets
// hold the same elements by code).
std::vector<int64_t> SortedCodes(const Value& set, SetHash hash);

// Drops every element whose code equals that of an earlier one.
std::vector<Value> FoldSet(std::vector<Value> elements, SetHash hash);

// The elements, folded, in set order.
std::vector<Value> SetOrder(std::vector<Value> elements, SetHash hash);

// The functions below take the set's declaration: kStringSet by its hash, kObjectSet by keys.

// REQUIRES: a known, non-null element of the set `set` declares.
std::string ElementKey(const Value& element, const Attribute& set);
// Whether two values of the attribute hold the same elements (null holds none).
bool SameElements(const Value& a, const Value& b, const Attribute& set);
std::vector<Value> FoldSet(std::vector<Value> elements, const Attribute& set);
std::vector<Value> SetOrder(std::vector<Value> elements, const Attribute& set);

}  // namespace schema
