// The code field as the player sees it: drawn by the front renderer over the
// front end's own field, with the field's text and caret. The captures are
// left in the tests' output folder to be looked at.
#include <gtest/gtest.h>


#include "qm_client/native.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/testing/captures.hpp"

namespace qm_client::native {
namespace {

namespace gpu = qm_render::front::gpu;

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 240;
const qm_render::front::Box kField{120, 90, 400, 56};

qm_render::front::FrontFrame sign_in_frame() {
    qm_render::front::FrontFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.backdrop_mode = qm_render::front::kBackdropPlain;
    f.still = true;
    f.reveal = 1;
    // The front end's field still shows what it last had.
    qm_render::front::Control field;
    field.kind = qm_render::front::ControlKind::TextField;
    field.rect = kField;
    field.size = 22;
    field.label = "12";
    field.caret = 2;
    field.focused = true;
    f.controls.push_back(field);
    return f;
}

void save(const gpu::RgbaCapture& capture, const std::string& name) {
    const auto written = qm_render::testing::save_png(capture, "code-field", name);
    EXPECT_TRUE(written) << written.error();
}

// How much two captures differ inside a box.
double difference(const gpu::RgbaCapture& a, const gpu::RgbaCapture& b, qm_render::front::Box box) {
    double sum = 0;
    for (auto y = static_cast<std::uint32_t>(box.y); y < static_cast<std::uint32_t>(box.bottom()); ++y) {
        for (auto x = static_cast<std::uint32_t>(box.x); x < static_cast<std::uint32_t>(box.right()); ++x) {
            const std::size_t i = (std::size_t{y} * a.width + x) * 4;
            for (int k = 0; k < 3; ++k) sum += std::abs(int{a.pixels[i + k]} - int{b.pixels[i + k]});
        }
    }
    return sum;
}

TEST(CodeFieldOnScreen, DrawnOverTheFrontFieldWithItsOwnText) {
    auto renderer = gpu::FrontRenderer::headless(kWidth, kHeight);
    ASSERT_TRUE(renderer) << renderer.error();

    const auto plain = renderer->capture_layers_rgba({sign_in_frame()});
    ASSERT_TRUE(plain) << plain.error();
    save(*plain, "front_field");

    qm_native_code_field_show(kField.x, kField.y, kField.w, kField.h, "12", code_field::on_event);
    for (const char* typed_text : {"3", "4"}) {
        qm_render::window::Event typed;
        typed.kind = qm_render::window::Event::Kind::text;
        typed.text = typed_text;
        ASSERT_TRUE(code_field::feed(typed));
    }
    auto frame = sign_in_frame();
    code_field::draw(frame);
    qm_native_code_field_hide();
    while (code_field::take_event()) {
    }
    const auto overlaid = renderer->capture_layers_rgba({frame});
    ASSERT_TRUE(overlaid) << overlaid.error();
    save(*overlaid, "code_field");

    // Past the front field's "12" and its caret the field gains "34"; nothing
    // outside the field changes.
    const qm_render::front::Box beyond{kField.x + 44, kField.y + 8, 40, kField.h - 16};
    const qm_render::front::Box outside{0, 0, kWidth, kField.y - 2};
    EXPECT_GT(difference(*plain, *overlaid, beyond), 50000);
    EXPECT_EQ(difference(*plain, *overlaid, outside), 0);
}

}  // namespace
}  // namespace qm_client::native
