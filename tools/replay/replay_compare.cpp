/*
 * Finds the pass at which two recorded runs stop agreeing and puts it into words. ParsePassLog
 * yields records whose pass numbers strictly rise, and ComparePassLogs relies on that order to
 * walk both lists by index up to the first difference. DescribeDivergence needs the same two lists
 * that produced the divergence, since it looks the pass up in them again. ExplainComponent works
 * from the state files and rescans them on each call, so components may be asked for in any order.
 */
#include "tools/replay/replay_compare.h"

#include <algorithm>
#include <sstream>

namespace {

const PassRecord* Find(const std::vector<PassRecord>& records, std::uint32_t pass) {
  for (const PassRecord& r : records)
    if (r.pass == pass) return &r;
  return nullptr;
}

// The component's text at that pass from a state file ("pass name text" lines), or false.
bool StateText(std::istream& in, std::uint32_t pass, const std::string& component, std::string* text) {
  // A search that ran to the end leaves the fail bit set, and seekg does nothing on a failed
  // stream, so the flags are cleared before rewinding.
  in.clear();
  in.seekg(0);
  std::string line;
  const std::string prefix = std::to_string(pass) + ' ' + component;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    if (line.size() == prefix.size()) {
      text->clear();
      return true;
    }
    // The prefix also matches longer names: a search for "7 ab" meets "7 abc 1;2", where 'c'
    // follows instead of a space, and goes on.
    if (line[prefix.size()] != ' ') continue;
    *text = line.substr(prefix.size() + 1);
    return true;
  }
  return false;
}

// An empty text gives no entries and a closing ';' adds none: "a;;b;" becomes "a", "" and "b".
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> out;
  std::string entry;
  std::istringstream in(text);
  while (std::getline(in, entry, ';')) out.push_back(entry);
  return out;
}

}  // namespace

bool ParsePassLog(std::istream& in, std::vector<PassRecord>* out, std::string* error) {
  out->clear();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    PassRecord r;
    std::string pass;
    // The pass is read as text and checked for digits, because extracting "-1" straight into an
    // unsigned number would succeed with a wrapped value.
    if (!(fields >> pass >> r.frame >> r.state) || pass.find_first_not_of("0123456789") != std::string::npos) {
      *error = "line " + std::to_string(number) + ": expected PASS FRAME STATE [NAME=CHECKSUM...]";
      return false;
    }
    r.pass = static_cast<std::uint32_t>(std::stoul(pass));
    std::string component;
    while (fields >> component) {
      const std::size_t eq = component.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "line " + std::to_string(number) + ": component \"" + component + "\" is not NAME=CHECKSUM";
        return false;
      }
      r.components.emplace_back(component.substr(0, eq), component.substr(eq + 1));
    }
    // Equal numbers are refused as well as falling ones, so a pass occurs once per log. *out keeps
    // the records read before the bad line.
    if (!out->empty() && r.pass <= out->back().pass) {
      *error = "line " + std::to_string(number) + ": pass " + pass + " does not follow pass " +
               std::to_string(out->back().pass);
      return false;
    }
    out->push_back(std::move(r));
  }
  return true;
}

PassDivergence ComparePassLogs(const std::vector<PassRecord>& first, const std::vector<PassRecord>& second,
                               bool compareFrames) {
  PassDivergence d;
  const std::size_t common = std::min(first.size(), second.size());
  for (std::size_t i = 0; i < common; ++i) {
    const PassRecord& a = first[i];
    const PassRecord& b = second[i];
    // Both lists rise, so at a mismatch the smaller number cannot turn up later in the other list:
    // passes 1, 2, 4 against 1, 3, 4 differ at index 1, and pass 2 is only in the first run.
    if (a.pass != b.pass) {
      d.parted = true;
      d.pass = std::min(a.pass, b.pass);
      d.ending =
          "pass " + std::to_string(d.pass) + " is only in the " + (a.pass < b.pass ? "first" : "second") + " run";
      return d;
    }
    d.frame = compareFrames && a.frame != b.frame;
    d.state = a.state != b.state;
    if (!d.frame && !d.state) continue;
    d.parted = true;
    d.pass = a.pass;
    for (const auto& [name, sum] : a.components) {
      auto it = std::find_if(b.components.begin(), b.components.end(), [&](const auto& c) { return c.first == name; });
      if (it == b.components.end() || it->second != sum) d.components.push_back(name);
    }
    // Adds only names the first run lacks; names present in both were settled by the loop above.
    for (const auto& [name, sum] : b.components) {
      auto it = std::find_if(a.components.begin(), a.components.end(), [&](const auto& c) { return c.first == name; });
      if (it == a.components.end()) d.components.push_back(name);
    }
    return d;
  }
  if (first.size() != second.size()) {
    const bool firstLonger = first.size() > second.size();
    const std::vector<PassRecord>& longer = firstLonger ? first : second;
    const std::vector<PassRecord>& shorter = firstLonger ? second : first;
    d.parted = true;
    d.pass = longer[common].pass;
    d.ending =
        std::string("the ") + (firstLonger ? "second" : "first") + " run ends " +
        (shorter.empty() ? std::string("before its first pass") : "after pass " + std::to_string(shorter.back().pass)) +
        ", the " + (firstLonger ? "first" : "second") + " goes on to pass " + std::to_string(longer.back().pass);
  }
  return d;
}

std::string DescribeDivergence(const PassDivergence& d, const std::vector<PassRecord>& first,
                               const std::vector<PassRecord>& second) {
  if (!d.parted) return "the runs are equal";
  std::string out = "the runs part at pass " + std::to_string(d.pass) + ": ";
  if (!d.ending.empty()) return out + d.ending;
  // With no ending text, both runs hold this pass, so neither lookup gives nullptr for a
  // divergence made from these lists.
  const PassRecord* a = Find(first, d.pass);
  const PassRecord* b = Find(second, d.pass);
  if (d.frame) out += "frame " + a->frame + " / " + b->frame;
  if (d.state) {
    if (d.frame) out += "; ";
    out += "state " + a->state + " / " + b->state;
    if (!d.components.empty()) {
      out += " in";
      for (const std::string& c : d.components) out += ' ' + c;
    }
  }
  return out;
}

std::string ExplainComponent(std::istream& firstState, std::istream& secondState, std::uint32_t pass,
                             const std::string& component) {
  std::string a, b;
  const bool hasA = StateText(firstState, pass, component, &a);
  const bool hasB = StateText(secondState, pass, component, &b);
  if (hasA && hasB && a == b) return {};
  if (!hasA && !hasB) return "the component is in neither state file at this pass";
  if (!hasA || !hasB)
    return std::string("the component is missing from the ") + (hasA ? "second" : "first") + " state file";
  const std::vector<std::string> ea = Entries(a), eb = Entries(b);
  // Runs to the end of the longer list so that an added entry shows: "a;b" against "a;b;c" gives
  // "entry 3: missing | c".
  for (std::size_t i = 0; i < std::max(ea.size(), eb.size()); ++i) {
    const std::string x = i < ea.size() ? ea[i] : "missing";
    const std::string y = i < eb.size() ? eb[i] : "missing";
    if (x != y) return "entry " + std::to_string(i + 1) + ": " + x + " | " + y;
  }
  return {};
}
