// A job laid over probed keys: which value wins, and where each problem is reported.
#include "app/overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>

#include "kxmpmeta/host.hpp"

namespace kxmpmeta::cli {
namespace {

// Lays a job's JSON text over probed keys with OverlayJob and compares the result as plain text.
// Summary flattens the resulting job into one line and Problems flattens a list of problems, so
// each table row can state its expectation as a string. The first test covers overlays that
// succeed and which value each key ends up with; the second covers problems, which are kept apart
// by whether the job or the probe caused them.
std::string Utf8(const std::u16string& text) { return Kelmaran::Host::ToUTF8(text); }

// The job's items and pairs as "key=value" in job order: texts and numbers as written, markers by their comments.
std::string Summary(const Job& job) {
  // For kProbed this gives "title=probed title markers=[one,two] frameRate=… audioSampleRate=48000
  // encoder:Lavf": items are joined to their value with "=", custom pairs with ":".
  std::string out;
  for (const auto& item : job.items) {
    out += (out.empty() ? "" : " ") + item.key + "=";
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The type held by the variant decides the form, so a job value of a new type falls
          // through to "…" until it gets a branch.
          if constexpr (std::is_same_v<T, std::u16string>) {
            out += Utf8(v);
          } else if constexpr (std::is_same_v<T, std::int32_t>) {
            out += std::to_string(v);
          } else if constexpr (std::is_same_v<T, std::vector<JobMarker>>) {
            out += "[";
            // No comma follows the opening bracket, and a marker without a comment shows as "-",
            // so the number of markers stays visible.
            for (const auto& m : v) out += (out.back() == '[' ? "" : ",") + Utf8(m.comment.value_or(u"-"));
            out += "]";
          } else {
            // Shows only that the key is present. A wrong frame rate would not be noticed by these
            // summaries.
            out += "…";
          }
        },
        item.value);
  }
  for (const auto& pair : job.custom) out += (out.empty() ? "" : " ") + Utf8(pair.name) + ":" + Utf8(pair.value);
  return out;
}

// Gives one "place: message" line for each problem and an empty string when there is none, which
// the second test relies on.
std::string Problems(const JobParse& part) {
  std::string out;
  for (const auto& p : part.problems) out += (out.empty() ? "" : "\n") + p.place + ": " + p.message;
  return out;
}

// The keys stand in a different order from the summaries, which follow the identifiers and not the
// input.
constexpr const char* kProbed = R"({
  "frameRate": 25,
  "title": "probed title",
  "markers": [{"time": {"format": 4, "time": "0:0:0:0"}, "comment": "one"},
              {"time": {"format": 4, "time": "0:0:1:0"}, "comment": "two"}],
  "audioSampleRate": 48000,
  "custom": [{"name": "encoder", "value": "Lavf"}]
})";

TEST(JobOverlay, letsTheJobWinKeyByKeyAndKeepsTheRestOfTheProbe) {
  struct Case {
    const char* what;
    // No value means that no job was given, while "{}" is a job without keys. Both must leave the
    // probe as it is.
    std::optional<const char*> job;
    const char* summary;  // items in identifier order, then the custom pairs
  };
  const Case cases[] = {
      {"no job: the probe alone", std::nullopt,
       "title=probed title markers=[one,two] frameRate=… audioSampleRate=48000 encoder:Lavf"},
      {"an empty job changes nothing", "{}",
       "title=probed title markers=[one,two] frameRate=… audioSampleRate=48000 encoder:Lavf"},
      {"a job key replaces the probed one", R"({"title": "given"})",
       "title=given markers=[one,two] frameRate=… audioSampleRate=48000 encoder:Lavf"},
      {"a key the probe lacks is added in its place", R"({"audioSampleRate": 44100, "creator": "me"})",
       "title=probed title creator=me markers=[one,two] frameRate=… audioSampleRate=44100 encoder:Lavf"},
      {"the job's markers replace the probed chapters whole",
       R"({"markers": [{"time": {"format": 4, "time": "0:0:5:0"}, "comment": "mine"}]})",
       "title=probed title markers=[mine] frameRate=… audioSampleRate=48000 encoder:Lavf"},
      {"an empty list leaves no markers written", R"({"markers": []})",
       "title=probed title markers=[] frameRate=… audioSampleRate=48000 encoder:Lavf"},
      {"null leaves the probed key out", R"({"markers": null, "title": null})",
       "frameRate=… audioSampleRate=48000 encoder:Lavf"},
      {"the job's pairs replace the probed pairs", R"({"custom": [{"name": "a", "value": "1"}]})",
       "title=probed title markers=[one,two] frameRate=… audioSampleRate=48000 a:1"},
      {"null custom leaves the probed pairs out", R"({"custom": null})",
       "title=probed title markers=[one,two] frameRate=… audioSampleRate=48000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OverlaidJob overlaid = OverlayJob(job::Json::parse(kProbed), c.job);
    // Comes before the summary because a failed overlay returns an empty job, whose summary would
    // hide the real cause.
    ASSERT_TRUE(overlaid.ok()) << Problems(overlaid.given) << Problems(overlaid.probed);
    EXPECT_EQ(Summary(overlaid.job), c.summary);
  }
}

// A probed value counts as a problem only if it survives the overlay: frameRate -1 is reported
// when the job leaves it alone, but not when the job sets 30 or null. An unknown key in the job is
// reported even when its value is null.
TEST(JobOverlay, reportsEachProblemAtItsPlaceInTheJobOrInTheProbe) {
  struct Case {
    const char* what;
    const char* probed;
    const char* job;
    const char* given;  // the job file's problems
    const char* found;  // the probed keys' problems
  };
  const Case cases[] = {
      {"a wrong job value", kProbed, R"({"markers": [{"time": "soon"}]})", "markers[0].time: expected", ""},
      {"an unknown job key, also when null", kProbed, R"({"titel": null})", "titel: unknown key", ""},
      {"invalid JSON at its line", kProbed, "{\n\"title\": }", "line 2", ""},
      {"a job that is no object", kProbed, "[1]", "expected a JSON object", ""},
      {"a repeated job key", kProbed, R"({"title": "a", "title": "b"})", "title", ""},
      {"a wrong probed value the job leaves", R"({"frameRate": -1, "title": "t"})", R"({"title": "mine"})", "",
       "frameRate: "},
      {"a wrong probed value the job replaces is no problem", R"({"frameRate": -1})", R"({"frameRate": 30})", "", ""},
      {"a wrong probed value the job leaves out is no problem", R"({"frameRate": -1})", R"({"frameRate": null})", "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OverlaidJob overlaid = OverlayJob(job::Json::parse(c.probed), c.job);
    // An empty expectation means no problem at all.
    const auto matches = [](const std::string& problems, const char* expected) {
      // Any other expectation need only occur somewhere in the text, so the rows fix the place and
      // the start of a message and leave its wording free.
      return *expected == '\0' ? problems.empty() : problems.find(expected) != std::string::npos;
    };
    EXPECT_TRUE(matches(Problems(overlaid.given), c.given)) << Problems(overlaid.given);
    EXPECT_TRUE(matches(Problems(overlaid.probed), c.found)) << Problems(overlaid.probed);
    // The overlay succeeds only when both lists are empty, so a problem on either side is enough
    // to fail it.
    EXPECT_EQ(overlaid.ok(), *c.given == '\0' && *c.found == '\0');
    if (!overlaid.ok()) {
      // After any problem neither items nor pairs are handed out, so a caller cannot go on with
      // half a job.
      EXPECT_TRUE(overlaid.job.items.empty() && overlaid.job.custom.empty());
    }
  }
}

}  // namespace
}  // namespace kxmpmeta::cli
