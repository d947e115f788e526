/*
 * Checks what a pane does once its parts are laid out: which element a point hits, how update
 * repairs focus and scroll and queues lines to speak, and how reveal_focus scrolls. The hit tests
 * take their points from the rects that layout returns, so they rest on relations between spots
 * and not on absolute positions. The update tests keep one Pane over several calls, because what
 * is spoken or repaired depends on the call before, and reordering the calls changes what a test
 * means. In focus, scroll and layers, index 0 is the screen and index 1 the dialog over it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pane_fixture.hpp"

namespace qm_client::pane {
namespace {

using namespace testing;
using ::testing::ElementsAre;

using H = Hit<TestId>;

Row row(std::string label, std::string hint = "") {
    Row r;
    r.label = std::move(label);
    r.hint = std::move(hint);
    return r;
}

// Rects are half open: the top and left edges belong to a spot, the bottom and right edges do not.
// Rows touch, so the bottom of A is the top of B and a point there has exactly one owner.
TEST(PaneHit, EdgesBelongToTheNextSpotAndGapsToNothing) {
    const Layer<TestId> layer = screen({part(row("A"), id(1)), part(row("B"), id(2)), part(Heading{"Gap"}),
                                        part(Button{"Reset", false, false}, id(3))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const Rect a = l.spots[0].rect;
    EXPECT_EQ(hit(l, layer.parts, {a.x, a.y}), H::element(id(1)));
    EXPECT_EQ(hit(l, layer.parts, {a.x + 5, a.bottom()}), H::element(id(2)));
    EXPECT_EQ(hit(l, layer.parts, {a.right(), a.y + 5}), H::nothing());
    // Spots follow the parts one for one, so index 2 is the heading even though it has no id.
    const Rect heading = l.spots[2].rect;
    EXPECT_EQ(hit(l, layer.parts, {heading.x + 5, heading.y + 1}), H::nothing());  // a part without id
    EXPECT_EQ(hit(l, layer.parts, {heading.x + 5, heading.bottom() + 4}), H::nothing());  // the 8u gap
    const Rect button = l.spots[3].rect;
    EXPECT_EQ(hit(l, layer.parts, {button.x + 5, button.y + 5}), H::element(id(3)));
}

// Inside the margin of 12 the fraction is clamped: 10 left of the track gives 0 and 11 past its
// right end gives 1. At 13 the point still hits the row but carries no fraction, so it can focus
// the slider without changing its value.
TEST(PaneHit, SliderTrackReachesTwelvePixelsBeyondItsEnds) {
    const Layer<TestId> layer = screen({part(Slider{"Camera sensitivity", "", "100%", 0.3f, 0.27f}, id(1))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const Rect track = l.spots[0].items.at(0);
    const float y = track.y + track.h / 2;
    EXPECT_EQ(hit(l, layer.parts, {track.x - 10, y}), H::element(id(1), 0.0f));
    EXPECT_EQ(hit(l, layer.parts, {track.x - 13, y}), H::element(id(1)));
    EXPECT_EQ(hit(l, layer.parts, {track.x + track.w / 4, y}), H::element(id(1), 0.25f));
    EXPECT_EQ(hit(l, layer.parts, {track.right() + 11, y}), H::element(id(1), 1.0f));
    // Only x matters: above the track, still inside the row.
    EXPECT_EQ(hit(l, layer.parts, {track.x + track.w / 2, l.spots[0].rect.y + 1}), H::element(id(1), 0.5f));
}

// The kinds differ in what a point beside their items hits. A notice reacts on its button alone, a
// choice falls back to the element without an item, and the gap between two slots hits nothing.
TEST(PaneHit, NoticeButtonChoiceSegmentsAndSlots) {
    Slots slots;
    for (int i = 0; i < 3; ++i) slots.items.push_back({"Key", Emblem::of_text("1"), false});
    const Layer<TestId> layer = screen({part(Notice{"Saved.", "Try again", false, Tone::Good}, id(1)),
                                        part(Choice{"Invert", {"Off", "On"}, 0}, id(2)), part(slots, id(3)),
                                        part(Tabs{{"A", "B"}, 1}, id(4))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const Rect notice = l.spots[0].rect;
    const Rect action = l.spots[0].items.at(0);
    EXPECT_EQ(hit(l, layer.parts, {notice.x + 2, notice.y + 2}), H::nothing());
    EXPECT_EQ(hit(l, layer.parts, {action.x + 1, action.y + 1}), H::element(id(1)));

    const Rect off = l.spots[1].items.at(0);
    const Rect on = l.spots[1].items.at(1);
    EXPECT_EQ(hit(l, layer.parts, {on.x + 1, on.y + 1}), H::of_item(id(2), 1));
    EXPECT_EQ(hit(l, layer.parts, {off.x + 1, off.y + 1}), H::of_item(id(2), 0));
    // 5 left of the first segment is still inside the choice's row, hence the element without an
    // item index.
    EXPECT_EQ(hit(l, layer.parts, {off.x - 5, off.y + 1}), H::element(id(2)));

    const Rect cell0 = l.spots[2].items.at(0);
    EXPECT_EQ(hit(l, layer.parts, {cell0.x + 1, cell0.y + 1}), H::of_item(id(3), 0));
    EXPECT_EQ(hit(l, layer.parts, {cell0.right() + 2, cell0.y + 1}), H::nothing());

    // The exact top left corner already counts as the tab, and the index is the tab's own, not the
    // selected one's.
    const Rect tab_b = l.spots[3].items.at(1);
    EXPECT_EQ(hit(l, layer.parts, {tab_b.x, tab_b.y}), H::of_item(id(4), 1));
}

TEST(PaneHit, BackButtonAndPointsOutsideTheView) {
    std::vector<Part<TestId>> rows;
    for (std::uint32_t i = 0; i < 20; ++i) rows.push_back(part(row("Row"), id(i)));
    Layer<TestId> layer = screen(std::move(rows));
    // The back button is not a part. Its rect and id come as a pair in the layout's back, so hit
    // has to look there as well as at the spots.
    layer.back.emplace("Back", id(99));
    const Layout<TestId> l = layout(layer, frame(), 0);
    EXPECT_EQ(hit(l, layer.parts, {l.back->first.x + 1, l.back->first.y + 1}), H::element(id(99)));
    // Rows below the view are laid out but cannot be hit there.
    const Rect hidden = l.spots.back().rect;
    // The last row starts at 112 + 19 * 40 = 872 while the view ends at 636. The assertion makes
    // sure the point below really lies in a laid out row, so that the miss comes from the view's
    // limits.
    ASSERT_GT(hidden.y, l.view.bottom());
    EXPECT_EQ(hit(l, layer.parts, {hidden.x + 1, hidden.y + 1}), H::nothing());
}

// A focus stays while its id can still take it. Otherwise it goes to the first part that can, here
// past the heading to A, and to nothing when there is none.
TEST(PaneUpdate, RepairsFocus) {
    Pane<TestId> pane;
    const Layer<TestId> first = screen({part(Heading{"World"}), part(row("A"), id(1)), part(row("B"), id(2))});
    update(pane, frame(), first, std::nullopt);
    EXPECT_EQ(pane.focus[0], id(1));
    pane.focus[0] = id(2);
    update(pane, frame(), first, std::nullopt);
    EXPECT_EQ(pane.focus[0], id(2));

    // The focused part vanished, or became a disabled button.
    update(pane, frame(), screen({part(row("A"), id(1))}), std::nullopt);
    EXPECT_EQ(pane.focus[0], id(1));
    // The id 1 is still in the layer, but its button is disabled. Having the id is not enough to
    // keep the focus, so it moves on to the row.
    update(pane, frame(), screen({part(Button{"Clear", false, true}, id(1)), part(row("C"), id(3))}), std::nullopt);
    EXPECT_EQ(pane.focus[0], id(3));

    // No focusable part: no focus; the back button is never the fallback but
    // keeps a focus it was given.
    Layer<TestId> bare = screen({part(Note{"Nothing here."})});
    bare.back.emplace("Back", id(9));
    update(pane, frame(), bare, std::nullopt);
    EXPECT_EQ(pane.focus[0], std::nullopt);
    pane.focus[0] = id(9);
    update(pane, frame(), bare, std::nullopt);
    EXPECT_EQ(pane.focus[0], id(9));

    // Closing the dialog forgets its focus and scroll.
    update(pane, frame(), bare, dialog({part(Button{"Done", true, false}, id(5))}));
    EXPECT_EQ(pane.focus[1], id(5));
    // Set after the last update that has the dialog, so the zero below comes from closing it and
    // not from clamping against its content.
    pane.scroll[1] = 40;
    update(pane, frame(), bare, std::nullopt);
    EXPECT_EQ(pane.focus[1], std::nullopt);
    EXPECT_EQ(pane.scroll[1], 0);
    EXPECT_FALSE(pane.layers[1].has_value());
}

TEST(PaneUpdate, PullsBackAScrollTheContentNoLongerReaches) {
    std::vector<Part<TestId>> rows;
    for (std::uint32_t i = 0; i < 20; ++i) rows.push_back(part(row("Row"), id(i)));
    Pane<TestId> pane;
    // 20 rows of 40 are 800 high in a view of 524, so scrolls up to 276 are valid and 200 is left
    // alone.
    pane.scroll[0] = 200;
    update(pane, frame(), screen(rows), std::nullopt);
    EXPECT_EQ(pane.scroll[0], 200);
    // 15 rows are 600 high, which lowers the largest scroll to 76.
    rows.resize(15);
    update(pane, frame(), screen(rows), std::nullopt);
    EXPECT_EQ(pane.scroll[0], 600 - 524);
    // The stored layout has to be built with the corrected scroll. With the old 200 the last row
    // would end 124 above the bottom of the view.
    EXPECT_EQ(pane.layers[0]->layout.spots.back().rect.bottom(), pane.layers[0]->layout.view.bottom());
    pane.scroll[0] = -3;
    update(pane, frame(), screen(rows), std::nullopt);
    EXPECT_EQ(pane.scroll[0], 0);
}

// A line is spoken when it is new compared with the update before, and repeating the same layers
// adds nothing. The title comes first, then notes and captures in the order of the parts, and the
// focused element last.
TEST(PaneUpdate, AnnouncesTitlesNotesStatusAndFocus) {
    Pane<TestId> pane;
    const Layer<TestId> main = screen({part(row("Jump", "Space"), id(1)), part(row("Roll"), id(2))}, "Controls");
    update(pane, frame(), main, std::nullopt);
    EXPECT_THAT(pane.spoken, ElementsAre("Controls", "Jump, Space"));
    update(pane, frame(), main, std::nullopt);
    EXPECT_EQ(pane.spoken.size(), 2u);

    const Layer<TestId> ask = dialog({part(Note{"Give W to Jump?"}), part(Capture{"Waiting for a press…", {}}),
                                      part(Button{"Cancel", false, false}, id(7))},
                                     "W is used by Roll");
    // The dialog's focus falls on Cancel, its only part that can take it, so that line ends the
    // announcement.
    update(pane, frame(), main, ask);
    EXPECT_THAT(pane.spoken, ElementsAre("Controls", "Jump, Space", "W is used by Roll", "Give W to Jump?",
                                         "Waiting for a press…", "Cancel"));
    pane.spoken.clear();
    // Back on the screen: its title again, and the same focus again.
    update(pane, frame(), main, std::nullopt);
    EXPECT_THAT(pane.spoken, ElementsAre("Controls", "Jump, Space"));

    pane.spoken.clear();
    Layer<TestId> told = main;
    // The notice has no button and therefore no focus. The focus stays on Jump, which is why only
    // the notice itself is heard.
    told.parts.insert(told.parts.begin(), part(Notice{"Jump is now W.", std::nullopt, false, Tone::Good}));
    update(pane, frame(), told, std::nullopt);
    // Unchanged, so silent. The update without the notice then forgets it, and its return counts
    // as new: two lines from four updates.
    update(pane, frame(), told, std::nullopt);
    update(pane, frame(), main, std::nullopt);
    update(pane, frame(), told, std::nullopt);
    EXPECT_THAT(pane.spoken, ElementsAre("Jump is now W.", "Jump is now W."));

    // Moving the focus says the new element once.
    pane.spoken.clear();
    pane.focus[0] = id(2);
    update(pane, frame(), main, std::nullopt);
    update(pane, frame(), main, std::nullopt);
    EXPECT_THAT(pane.spoken, ElementsAre("Roll"));
}

TEST(PaneUpdate, KeepsOnlyTheNewestEightLinesAndNoFocusOnTouch) {
    Pane<TestId> pane;
    std::vector<Part<TestId>> notes;
    for (int i = 0; i < 10; ++i) notes.push_back(part(Note{"Note " + std::to_string(i)}));
    notes.push_back(part(Button{"OK", true, false}, id(1)));
    // Title, ten notes and the button make twelve lines. The oldest go first, so the title and
    // notes 0 to 2 are dropped.
    update(pane, frame(), screen({}), dialog(notes, "Title"));
    EXPECT_THAT(pane.spoken, ElementsAre("Note 3", "Note 4", "Note 5", "Note 6", "Note 7", "Note 8", "Note 9", "OK"));

    Pane<TestId> touched;
    Frame touch = frame();
    touch.input_kind = kTouchInput;
    // The first update uses the plain frame so that there is a focus line to forget. The touch
    // update then clears it without speaking, and does not repeat the title either.
    update(touched, frame(), screen({part(row("Jump"), id(1))}), std::nullopt);
    EXPECT_EQ(touched.last_focus_text, "Jump");
    update(touched, touch, screen({part(row("Jump"), id(1))}), std::nullopt);
    EXPECT_THAT(touched.spoken, ElementsAre("Controls", "Jump"));
    EXPECT_EQ(touched.last_focus_text, std::nullopt);
}

// Tabs and slots speak their selected item, a slider and a field their label with the values, and
// a notice the label of its button.
TEST(PaneUpdate, FocusLinesOfBackTabsSlotsAndValues) {
    Pane<TestId> pane;
    Slots slots;
    slots.items = {{"Key 1, empty", Emblem::of_text("1"), false}, {"Key 2, holds Opener", Emblem::of_text("2"), false}};
    slots.selected = 1;
    Layer<TestId> layer = screen({part(Tabs{{"Keyboard and mouse", "Controller"}, 1}, id(1)), part(slots, id(2)),
                                  part(Slider{"Camera sensitivity", "", "100%", 0.27f, 0.27f}, id(3)),
                                  part(Field{"Name", "Opener", "6/32", false}, id(4)),
                                  part(Notice{"Not saved.", "Try again", true, Tone::Danger}, id(5))});
    layer.back.emplace("Back", id(9));
    const std::pair<TestId, const char*> cases[] = {
        {id(1), "Controller"},
        {id(2), "Key 2, holds Opener"},
        {id(3), "Camera sensitivity, 100%"},
        {id(4), "Name, Opener, 6/32"},
        {id(5), "Try again"},
        {id(9), "Back"},
    };
    // The first update already puts the focus on the tabs, so the first case adds no line and
    // finds the one spoken here.
    update(pane, frame(), layer, std::nullopt);
    for (const auto& [focus, line] : cases) {
        pane.focus[0] = focus;
        update(pane, frame(), layer, std::nullopt);
        EXPECT_EQ(pane.spoken.back(), line);
    }
}

// Scrolling goes only as far as needed: a spot below the view is aligned to its bottom, one above
// it to its top, and one already inside moves nothing.
TEST(PaneReveal, ScrollsTheFocusedSpotIntoView) {
    std::vector<Part<TestId>> rows;
    for (std::uint32_t i = 0; i < 20; ++i) rows.push_back(part(row("Row"), id(i)));
    Pane<TestId> pane;
    update(pane, frame(), screen(rows), std::nullopt);
    pane.focus[0] = id(15);
    reveal_focus(pane, 0);
    // Row 15 ends at 640; the view is 524 high.
    EXPECT_EQ(pane.scroll[0], 640 - 524);
    // No update ran in between, so reveal_focus must move the spots in the stored layout together
    // with the scroll.
    EXPECT_EQ(pane.layers[0]->layout.spots[15].rect.bottom(), pane.layers[0]->layout.view.bottom());
    // Row 2 starts at 80, above the current scroll of 116, so the scroll goes back to 80.
    pane.focus[0] = id(2);
    reveal_focus(pane, 0);
    EXPECT_EQ(pane.scroll[0], 80);
    EXPECT_EQ(pane.layers[0]->layout.spots[2].rect.y, pane.layers[0]->layout.view.y);
    // Row 5 spans 200 to 240, well within the visible 80 to 604.
    pane.focus[0] = id(5);
    reveal_focus(pane, 0);
    EXPECT_EQ(pane.scroll[0], 80);
    // Nothing to do without a spot of the focus.
    pane.focus[0] = id(77);
    reveal_focus(pane, 0);
    EXPECT_EQ(pane.scroll[0], 80);
}

TEST(PaneReveal, ShowsTheTopOfASpotTallerThanTheView) {
    Frame low = frame();
    low.frame.h = 200;  // a view of 124
    std::string words;
    for (int i = 0; i < 120; ++i) words += "words ";
    Row tall = row(words);
    Pane<TestId> pane;
    update(pane, low, screen({part(row("A"), id(1)), part(tall, id(2))}), std::nullopt);
    // Only a spot higher than the view makes the two alignments conflict. The top wins, so the
    // scroll is 40, the height of row A, and reading starts at the first words.
    ASSERT_GT(pane.layers[0]->layout.spots[1].rect.h, 124);
    pane.focus[0] = id(2);
    reveal_focus(pane, 0);
    EXPECT_EQ(pane.scroll[0], 40);
}

TEST(PaneSpoken, DescribesTheVisibleElements) {
    Row bound = row("Jump");
    bound.presses = {{Cap::key("Shift"), Cap::plus(), Cap::key("W")}, {Cap::key("Space")}};
    Row conflict = row("Roll");
    conflict.value = "Taken";
    conflict.conflict = true;
    conflict.empty_caps = "Not set";
    Row named = row("Macro", "hint");
    named.spoken = "Opener macro";
    named.value = "Ready";
    // The second row has no id on purpose: it is read as text, while a row with an id is read as a
    // button.
    Layer<TestId> layer = screen({part(Heading{"Movement"}), part(bound, id(1)), part(conflict), part(named, id(3)),
                                  part(Button{"Clear", false, true}, id(4)), part(Progress{0.4f}),
                                  part(Capture{"Waiting", {Cap::key("Shift"), Cap::plus(), Cap::blank()}})});
    layer.badge = "Not saved";
    layer.back.emplace("Back", id(9));
    const Layout<TestId> l = layout(layer, frame(), 0);
    const std::vector<Spoken> said = spoken(l, layer);
    // Eight entries: the title, six of the seven parts and the back button. The progress bar gets
    // none, so from there on the entries no longer match the part indices.
    ASSERT_EQ(said.size(), 8u);
    EXPECT_EQ(said[0], (Spoken{"Controls", "Not saved", l.title, false, false, Spoken::Role::Heading}));
    EXPECT_EQ(said[1].role, Spoken::Role::Heading);
    // Within a press the plus is read as "and", and alternative presses are separated by commas.
    EXPECT_EQ(said[2].label, "Jump, Shift and W, Space");
    EXPECT_EQ(said[2].role, Spoken::Role::Button);
    EXPECT_EQ(said[3].label, "Roll, Taken, Not set");
    EXPECT_EQ(said[3].role, Spoken::Role::Text);
    // The row's own spoken text replaces both label and hint, while the value is still added.
    EXPECT_EQ(said[4].label, "Opener macro, Ready");
    EXPECT_TRUE(said[5].disabled);
    // The plus and the blank cap after the held key are left out of the label.
    EXPECT_EQ(said[6].label, "Shift");
    EXPECT_EQ(said[7], (Spoken{"Back", "", l.back->first, false, false, Spoken::Role::Button}));
}

}  // namespace
}  // namespace qm_client::pane
