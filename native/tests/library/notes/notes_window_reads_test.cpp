// The notes window's own reads: the list without the long texts, the cards'
// previews by id, one whole note, and the search by ids over the trigram
// index, against a real notes.db, through the dispatcher.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/notes/notes_db.h"
#include "library/notes/notes_store.h"
#include "library/notes/short_search.h"
#include "support/notes_fixture.h"

namespace kiru::notes::testing {
namespace {

// The summaries test compares this list with the answer's "fields" as a vector, so the order
// counts as well as the names. It also uses each key to look up the same value in the whole note,
// so a summary field must have the same name there.
const std::vector<std::string> kSummaryKeys = {"id",       "title",    "tags",      "noteType",  "status",
                                               "duration", "createdAt", "updatedAt", "favorite", "archived",
                                               "color",    "typeLabel", "folderId"};

// Keys come out in the object's own iteration order. The previews test compares them with an
// unsorted list, so it fixes the order in which an answer's keys are written too.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The list's answer of keys and rows as one object per note, checking
// that every row has a value per key.
Json summary_objects(const Json& answer) {
  // Starting from an explicit array makes an answer without rows come back as [] rather than null.
  Json objects = Json::array();
  const Json& fields = answer.at("fields");
  for (const Json& row : answer.at("rows")) {
    // An ASSERT can't be used in a function that returns a value, so a row of the wrong length is
    // reported here and the loop below stops at the shorter of the two sizes instead of reading
    // past the end.
    EXPECT_EQ(row.size(), fields.size());
    Json object = Json::object();
    for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) object[fields[i].get<std::string>()] = row[i];
    objects.push_back(std::move(object));
  }
  return objects;
}

class NotesWindowReadsTest : public NotesFixture {
 protected:
  // title and created_at replace whatever extra holds under those keys, while content is set to an
  // empty text only if extra has none. Tests pass distinct created_at values because lists and
  // searches are expected newest first.
  std::string create(const std::string& title, std::int64_t created_at, Json extra = Json::object()) {
    extra["title"] = title;
    if (!extra.contains("content")) extra["content"] = "";
    extra["createdAt"] = created_at;
    return ok("create_note", std::move(extra))["id"].get<std::string>();
  }

  std::vector<std::string> search(const std::string& query) { return searched(query); }
};

TEST_F(NotesWindowReadsTest, SummariesCarryEveryListFieldAndNoLongText) {
  const std::string rich = create("Rich", 4'000, {{"content", "<p>body</p>"}, {"tags", "a,b"}, {"duration", 60}});
  const std::string spoken = create("Spoken", 3'000, {{"noteType", "automatic"}, {"transcript", "words"}});
  const std::string empty = create("Empty", 2'000);
  // These fields get values here so that the comparison below covers more than their defaults.
  ok("update_note", {{"id", rich}, {"favorite", true}, {"color", "red"}, {"folderId", "f1"}, {"typeLabel", "Call"}});
  ok("update_note", {{"id", spoken}, {"archived", true}});

  const Json answer = ok("get_note_summaries");
  EXPECT_EQ(answer.at("fields").get<std::vector<std::string>>(), kSummaryKeys);
  const Json summaries = summary_objects(answer);
  const Json notes = ok("get_notes");
  // The loop below pairs summaries and notes by position, so a wrong count has to stop the test
  // first.
  ASSERT_EQ(summaries.size(), 3u);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    // Every field the summary has is the note's, in the list's order.
    for (const auto& key : kSummaryKeys) EXPECT_EQ(summaries[i][key], notes[i][key]) << key;
  }
  EXPECT_EQ(summaries[0]["id"], rich);
  EXPECT_EQ(summaries[1]["id"], spoken);
  EXPECT_EQ(summaries[2]["id"], empty);
}

TEST_F(NotesWindowReadsTest, SummariesFollowEveryWriteThroughTheirIndex) {
  const std::string a = create("a", 1'000);
  const std::string b = create("b", 2'000);
  // Moving a from 1,000 to 3,000 takes it past b at 2,000. An index that kept the old time would
  // still list b first.
  ok("update_note", {{"id", a}, {"createdAt", 3'000}, {"title", "a again"}});
  Json summaries = summary_objects(ok("get_note_summaries"));
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]["id"], a);
  EXPECT_EQ(summaries[0]["title"], "a again");
  ok("delete_note", {{"id", a}});
  summaries = summary_objects(ok("get_note_summaries"));
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0]["id"], b);
}

TEST_F(NotesWindowReadsTest, PreviewsAnswerTheAskedNotesInOrderWithABoundedStartOfTheContentOrElseTheTranscript) {
  // With its tags this text is 3,007 characters, all ASCII, so for this note bytes and characters
  // count the same.
  const std::string long_content = "<p>" + std::string(3'000, 'a') + "</p>";
  std::string accented;
  for (int i = 0; i < 1'000; ++i) accented += "é";
  // This note has both texts, which shows that the transcript is used only when the content is
  // empty.
  const std::string rich = create("Rich", 4'000, {{"content", long_content}, {"transcript", "ignored"}});
  const std::string spoken = create("Spoken", 3'000, {{"noteType", "automatic"}, {"transcript", accented}});
  const std::string empty = create("Empty", 2'000);
  const Json notes = ok("get_notes");

  // The asked order differs from the list's order: empty is the oldest note but must come first.
  // Five ids go in and three previews come out.
  const Json previews = ok("get_note_previews", {{"ids", {empty, "no-such-note", rich, spoken, rich}}});
  ASSERT_EQ(previews.size(), 3u) << "an unknown id is left out, a repeated one answered once";
  for (const auto& preview : previews)
    EXPECT_EQ(keys_of(preview), (std::vector<std::string>{"id", "updatedAt", "preview", "previewOf"}));
  EXPECT_EQ(previews[0]["id"], empty);
  // A note with neither text still gets an entry, with null for both the preview and its source
  // rather than an empty text.
  EXPECT_TRUE(previews[0]["preview"].is_null());
  EXPECT_TRUE(previews[0]["previewOf"].is_null());
  EXPECT_EQ(previews[1]["id"], rich);
  EXPECT_EQ(previews[1]["updatedAt"], notes[0]["updatedAt"]);
  EXPECT_EQ(previews[1]["previewOf"], "content");
  // The cut is made in the stored markup, so a preview can start with a tag and lack the closing
  // one.
  EXPECT_EQ(previews[1]["preview"], long_content.substr(0, kSummaryPreviewChars));
  // Characters, not bytes: no UTF-8 sequence is cut.
  EXPECT_EQ(previews[2]["id"], spoken);
  EXPECT_EQ(previews[2]["previewOf"], "transcript");
  // substr counts bytes and each "é" takes two in UTF-8, so N characters are the first 2 * N
  // bytes.
  EXPECT_EQ(previews[2]["preview"], accented.substr(0, 2 * kSummaryPreviewChars));

  EXPECT_EQ(ok("get_note_previews", {{"ids", Json::array()}}), Json::array());
  EXPECT_EQ(take_events().size(), 3u);  // the creations only: reads announce nothing
}

TEST_F(NotesWindowReadsTest, PreviewsRefuseTooManyIdsAndIdsThatAreNotTexts) {
  const std::string id = create("One", 1'000, {{"content", "<p>x</p>"}});
  Json many = Json::array();
  // The same id fills the whole request, so kMaxPreviewIds entries give one preview.
  for (std::size_t i = 0; i < kMaxPreviewIds; ++i) many.push_back(id);
  EXPECT_EQ(ok("get_note_previews", {{"ids", many}}).size(), 1u) << "the bound itself is accepted";
  // One more copy is refused although it still names a single note: the bound counts the ids as
  // sent, before repeated ones are dropped.
  many.push_back(id);
  EXPECT_EQ(call("get_note_previews", {{"ids", many}}), "error " + std::string(kTooManyPreviewIds));
  for (const Json& bad : {Json::object(), Json{{"ids", "one"}}, Json{{"ids", {1, 2}}}, Json{{"ids", nullptr}}})
    EXPECT_TRUE(call("get_note_previews", bad).starts_with("error ")) << bad.dump();
}

TEST_F(NotesWindowReadsTest, GetNoteAnswersTheWholeNoteOrNull) {
  const std::string id = create("Whole", 1'000, {{"content", "<p>body</p>"}, {"transcript", "t"}, {"qa", "[]"}});
  // The two reads are compared as whole objects, so a field added to one of them must be added to
  // the other.
  EXPECT_EQ(ok("get_note", {{"id", id}}), ok("get_notes")[0]);
  // An unknown id is a successful answer of null, unlike the missing argument below, which is an
  // error.
  EXPECT_TRUE(ok("get_note", {{"id", "no-such-note"}}).is_null());
  EXPECT_TRUE(call("get_note", Json::object()).starts_with("error ")) << "a missing id is refused";
  EXPECT_EQ(take_events().size(), 1u);  // the creation only: reads announce nothing
}

TEST_F(NotesWindowReadsTest, SearchFindsSubstringsOfEverySearchedTextWithoutCase) {
  const std::string a = create("Roadmap review", 5'000, {{"content", "<p>Budget <b>numbers</b></p>"}, {"tags", "Work,Q3"}});
  const std::string b = create("Été", 4'000, {{"noteType", "automatic"}, {"transcript", "USER: say \"hi\" to 50% of them"}});
  const std::string c = create("other", 3'000, {{"content", "<p>snake_case</p>"}, {"qa", "[roadmap]"}});
  // c now holds "roadmap" in both qa and typeLabel. If either were searched, the first case would
  // answer a and c instead of a alone.
  ok("update_note", {{"id", c}, {"typeLabel", "roadmap"}});

  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"ROADMAP", {a}},           // title, either case; qa and typeLabel are not searched
      {"get <b>num", {a}},        // content, markup included
      {"q3", {a}},                // tags
      {"ÉTÉ", {b}},               // non-ASCII letters fold too
      {"été", {b}},
      {"say \"hi\"", {b}},        // quotes are text, not query syntax
      {"50%", {b}},               // short and long queries take % and _ literally
      {"0%", {b}},
      {"e_c", {c}},
      {"_", {c}},
      {"NOT", {}},                // FTS5 operators are text too
      {"hi* OR x", {}},
      {"ud", {a}},                // under three characters: scanned
      {"", {a, b, c}},
      {"nowhere", {}},
  };
  for (const auto& [query, ids] : cases) EXPECT_EQ(search(query), ids) << query;
}

TEST_F(NotesWindowReadsTest, SearchNamesTheMatchesOrWhenFewerEveryOtherNote) {
  // Past a few hundred matches every id is split; the fewer side is named.
  std::vector<std::string> all, most, half, rare;
  // Of the 600 notes, 540 contain "most", 300 contain "half" and 12 contain "rare" (i = 7, 57, up
  // to 557).
  for (int i = 0; i < 600; ++i) {
    std::string content = "<p>common";
    if (i % 10 != 0) content += " most";
    if (i % 2 == 0) content += " half";
    if (i % 50 == 7) content += " rare";
    // 37 and 600 share no factor, so (i * 37) % 600 gives each note a different time in a shuffled
    // order: note 1 gets 1,370 and note 17 gets 1,290. Creation order and list order therefore
    // differ.
    const std::string id = create("n" + std::to_string(i), 1'000 + (i * 37) % 600 * 10, {{"content", content + "</p>"}});
    all.push_back(id);
    if (i % 10 != 0) most.push_back(id);
    if (i % 2 == 0) half.push_back(id);
    if (i % 50 == 7) rare.push_back(id);
  }
  auto sorted = [](std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // The complement of kept within all the notes, sorted so it can be compared with an "except"
  // answer.
  auto others = [&](const std::vector<std::string>& kept) {
    std::vector<std::string> rest;
    for (const auto& id : all)
      if (std::find(kept.begin(), kept.end(), id) == kept.end()) rest.push_back(id);
    return sorted(rest);
  };
  auto named = [&](const std::string& query, const std::string& key) {
    const Json answer = ok("search_note_ids", {{"query", query}});
    // This check carries the cases that expect an empty list: the default below would turn a
    // missing key into [] and look like a match.
    EXPECT_TRUE(answer.contains(key)) << query << ": " << answer.dump();
    return sorted(answer.value(key, Json::array()).get<std::vector<std::string>>());
  };

  struct Case {
    std::string query;
    std::string key;
    std::vector<std::string> ids;
  };
  // The key depends on which side is smaller. "rare" matches 12 of 600 and names them, "MOST"
  // matches 540 and names the other 60, and "half" splits 300 to 300, where the tie goes to "ids".
  // An empty "except" means every note matches, an empty "ids" that none does.
  const std::vector<Case> cases = {
      {"rare", "ids", sorted(rare)},      // a few, read by rowid
      {"half", "ids", sorted(half)},      // as many on each side: the matches
      {"MOST", "except", others(most)},   // the 60 without it
      {"common", "except", {}},           // every note
      {"mm", "except", {}},               // two characters, from their own index
      {"o", "except", {}},
      {"", "except", {}},                 // the empty query: the scan
      {"nowhere", "ids", {}},
  };
  for (const auto& [query, key, ids] : cases) EXPECT_EQ(named(query, key), ids) << query;
  // Here the matches themselves are expected, all 540, although the raw answer for this query
  // names the 60 others.
  EXPECT_EQ(sorted(search("most")), sorted(most));
}

TEST_F(NotesWindowReadsTest, SearchFollowsEveryWrite) {
  // The word stands in a's content and in b's transcript, so the writes below exercise two
  // different searched columns.
  const std::string a = create("alpha", 2'000, {{"content", "<p>first</p>"}});
  const std::string b = create("beta", 1'000, {{"transcript", "first words"}});
  EXPECT_EQ(search("first"), (std::vector<std::string>{a, b}));

  // The old text must leave the index as the new one enters it, or a would still be found by
  // "first".
  ok("update_note", {{"id", a}, {"content", "<p>second</p>"}});
  ok("update_note", {{"id", b}, {"favorite", true}});  // no searched text changes
  EXPECT_EQ(search("first"), (std::vector<std::string>{b}));
  EXPECT_EQ(search("second"), (std::vector<std::string>{a}));

  ok("delete_note", {{"id", b}});
  EXPECT_EQ(search("first"), (std::vector<std::string>{}));
  ok("clear_all_notes");
  // a matched this query just before the clearing, so an index entry left behind would show here.
  EXPECT_EQ(search("second"), (std::vector<std::string>{}));
  EXPECT_EQ(search(""), (std::vector<std::string>{}));
}

TEST_F(NotesWindowReadsTest, PreparingTheSearchBuildsTheShortQueryIndexAheadAndChangesNoAnswer) {
  const std::string a = create("alpha", 2'000, {{"content", "<p>x marks</p>"}});
  create("beta", 1'000);
  // Creating notes must not build the index by itself, so this has to run before any short search.
  EXPECT_EQ(notes_db_->short_search().bytes(), 0u) << "nothing built before a short search";
  EXPECT_EQ(ok("prepare_note_search"), Json(nullptr));
  EXPECT_GT(notes_db_->short_search().bytes(), 0u);
  EXPECT_EQ(search("x"), (std::vector<std::string>{a}));
  // Built ahead, it still follows the writes after it.
  const std::string c = create("gamma", 3'000, {{"transcript", "xylophone"}});
  // Only "xylophone" holds this pair: in a's content the x is followed by a space.
  EXPECT_EQ(search("xy"), (std::vector<std::string>{c}));
  EXPECT_EQ(ok("prepare_note_search"), Json(nullptr));
  // Preparing a second time is allowed and keeps both notes findable, newest first.
  EXPECT_EQ(search("x"), (std::vector<std::string>{c, a}));
}

TEST(NotesWindowIndexes, AreBuiltOnceForALibraryWrittenBeforeThem) {
  kiru::testing::TempDir dir;
  {
    // The variable hides the namespace db for plain names only; before :: the compiler skips
    // variables, so db::kNotesFile still resolves. The inner block closes this connection before
    // the library is opened below.
    auto db = db::sqlite::Connection::open(dir.path() / std::string(db::kNotesFile));
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(db::kNotesSchema));
    ASSERT_TRUE(db->exec("INSERT INTO notes (id, title, content, createdAt, updatedAt) VALUES "
                         "('old', 'Kept from before', '<p>legacy text</p>', 1, 1)"));
  }
  // The first round opens a file that open_notes_db has never handled, the second one it has
  // already prepared. The answers must be the same, with the old note listed once.
  for (int opening = 0; opening < 2; ++opening) {
    auto notes = db::open_notes_db(dir.path());
    ASSERT_TRUE(notes) << notes.error();
    auto found = search_note_ids_text(**notes, "LEGACY");
    ASSERT_TRUE(found) << found.error();
    // The answer is compared as text, so its spacing and its choice of key count too.
    EXPECT_EQ(*found, R"({"ids":["old"]})");
    auto listed = list_note_summaries_text(**notes);
    ASSERT_TRUE(listed) << listed.error();
    const Json summaries = summary_objects(Json::parse(*listed));
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0]["title"], "Kept from before");
  }
}

}  // namespace
}  // namespace kiru::notes::testing
