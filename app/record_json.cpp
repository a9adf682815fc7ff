/*
 * Turns a RunRecord into a JSON object and back. record_json() writes the keys, and
 * record_from_json() reads them through a Reader, whose methods check each value and put the
 * ground for a refusal in *why. Reading stops at the first field that fails; the checks on run id,
 * port, outcome and times follow once the fields are read. Keys that are not asked for, such as
 * duration_ms, are ignored, so a key renamed in one function must be renamed in the other.
 */
#include "app/record_json.h"

namespace krx::app {
namespace {

constexpr const char* kRunType = "run";

template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Reads the fields of one kind; each returns false for a value of another type.
struct Reader {
  // Held by reference, so the object must outlive the Reader.
  const Json& j;
  std::string* why;

  // Returns false in every case, so a check can end with it in a return or an || chain.
  bool fail(const char* name, const char* what) {
    *why = std::string("\"") + name + "\" " + what;
    return false;
  }
  bool text(const char* name, std::string* out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return fail(name, "is not a text");
    *out = it->get<std::string>();
    return true;
  }
  bool time(const char* name, EpochMs* out) {
    std::string t;
    // A value that is no string keeps the message of text(), because && then skips both the
    // parsing and the second fail().
    return text(name, &t) && (parse_utc(t, out) || fail(name, "is not a UTC time"));
  }
  template <typename T>
  bool number(const char* name, T min, T max, std::optional<T>* out) {
    const auto it = j.find(name);
    if (it == j.end()) return fail(name, "is missing");
    // Null means unknown and empties *out, whereas a missing key was refused above.
    if (it->is_null()) {
      out->reset();
      return true;
    }
    if (!it->is_number_integer()) return fail(name, "is not a whole number");
    const auto v = it->get<std::int64_t>();
    // The range is checked in 64 bits before narrowing: 300 for a std::uint8_t field is refused
    // here, while casting first would turn it into 44.
    if (v < static_cast<std::int64_t>(min) || v > static_cast<std::int64_t>(max))
      return fail(name, "is out of range");
    *out = static_cast<T>(v);
    return true;
  }
  bool flag(const char* name, bool* out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_boolean()) return fail(name, "is not true or false");
    *out = it->get<bool>();
    return true;
  }
  bool texts(const char* name, std::vector<std::string>* out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_array()) return fail(name, "is not a list");
    out->clear();
    for (const Json& e : *it) {
      if (!e.is_string()) return fail(name, "holds something other than texts");
      out->push_back(e.get<std::string>());
    }
    return true;
  }
  bool identity(const char* name, IdentityData* out) {
    const auto it = j.find(name);
    if (it == j.end() || !it->is_object()) return fail(name, "is not an object");
    out->clear();
    for (const auto& [selector, data] : it->items()) {
      std::size_t used = 0;
      // Stays -1 when std::stoi throws, which is what refuses an empty key: there used and the
      // size are both 0.
      int sel = -1;
      try {
        sel = std::stoi(selector, &used);
      } catch (const std::exception&) {
      }
      // Comparing used with the size refuses trailing characters: "12a" parses as 12 with used 2,
      // but its size is 3.
      if (used != selector.size() || sel < 0 || sel > 255) return fail(name, "names no selector");
      // A null keeps its selector in the map without data, which differs from a selector that is
      // absent.
      if (data.is_null()) {
        (*out)[sel] = std::nullopt;
        continue;
      }
      auto bytes = data.is_string() ? hex_bytes(data.get<std::string>()) : std::nullopt;
      if (!bytes) return fail(name, "holds data that is not hex");
      (*out)[sel] = std::move(*bytes);
    }
    return true;
  }
};

}  // namespace

Json record_json(const RunRecord& r) {
  Json identity = Json::object();
  for (const auto& [selector, data] : r.identity)
    identity[std::to_string(selector)] = data ? Json(hex_text(*data)) : Json(nullptr);
  return Json{
      {"type", kRunType},
      {"run_id", r.run_id},
      {"station", r.station},
      {"port", r.port},
      {"device", r.device},
      {"usb_serial", r.usb_serial},
      {"operator", r.operator_name},
      {"program", r.program},
      {"library", r.library},
      {"start", utc_text(r.started)},
      {"end", utc_text(r.ended)},
      {"duration_ms", r.ended - r.started},
      {"ident", or_null(r.ident)},
      {"identity", identity},
      {"dut_id", r.dut_id},
      {"contrast_written", or_null(r.contrast_written)},
      {"contrast_read", or_null(r.contrast_read)},
      {"contrast_stored", or_null(r.contrast)},
      {"outcome", outcome_name(r.outcome)},
      {"success", r.success},
      {"reasons", r.popups},
      {"reason", r.reason},
  };
}

// *r is reset first and then filled field by field, so after a false return it may hold part of a
// record.
bool record_from_json(const Json& j, RunRecord* r, std::string* why) {
  *r = RunRecord{};
  if (!j.is_object() || j.value("type", "") != kRunType) {
    *why = "not a run record";
    return false;
  }
  Reader in{j, why};
  // number() accepts null but a record needs a port, so the value waits here until the null check
  // below.
  std::optional<int> port;
  std::string outcome;
  if (!in.text("run_id", &r->run_id) || !in.text("station", &r->station) ||
      !in.number("port", 1, 10, &port) || !in.text("device", &r->device) ||
      !in.text("usb_serial", &r->usb_serial) || !in.text("operator", &r->operator_name) ||
      !in.text("program", &r->program) || !in.text("library", &r->library) ||
      !in.time("start", &r->started) || !in.time("end", &r->ended) ||
      !in.number("ident", 0u, 0xFFFFFFFFu, &r->ident) || !in.identity("identity", &r->identity) ||
      !in.text("dut_id", &r->dut_id) ||
      !in.number<std::uint8_t>("contrast_written", 0, 255, &r->contrast_written) ||
      !in.number<std::uint8_t>("contrast_read", 0, 255, &r->contrast_read) ||
      !in.number<std::uint8_t>("contrast_stored", 0, 255, &r->contrast) ||
      !in.text("outcome", &outcome) || !in.flag("success", &r->success) ||
      !in.texts("reasons", &r->popups))
    return false;
  // A record written before it had one (a spooled file) has no reason.
  if (j.contains("reason") && !in.text("reason", &r->reason)) return false;
  if (!is_run_id(r->run_id)) return in.fail("run_id", "is not a UUID");
  if (!port) return in.fail("port", "is null");
  r->port = *port;
  const std::optional<Outcome> o = outcome_of(std::string_view(outcome));
  if (!o) return in.fail("outcome", "is none of the outcomes");
  r->outcome = *o;
  // Not a key of its own in the JSON, so it is derived from the outcome.
  r->line_gone = r->outcome == Outcome::line_gone;
  // Equal times pass, as a run of 0 ms.
  if (r->ended < r->started) return in.fail("end", "is before the start");
  return true;
}

std::string json_line(const Json& j) {
  // The indent of -1 puts everything on one line, and newlines inside texts are escaped. With the
  // default error handler, dump() would throw on invalid UTF-8.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace krx::app
