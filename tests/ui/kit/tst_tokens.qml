import QtQuick
import QtTest
import Twinhollow.Tw

TestCase {
    name: "TwTokens"

    function cleanup() { TwColor.dark = false }

    function rgba(c) { return [Math.round(c.r * 255), Math.round(c.g * 255), Math.round(c.b * 255), Math.round(c.a * 1000) / 1000] }

    function test_color_data() {
        return [
            { tag: "field light", dark: false, token: "field", value: [255, 255, 255, 1] },
            { tag: "field dark", dark: true, token: "field", value: [255, 255, 255, 0.06] },
            { tag: "textPrimary light", dark: false, token: "textPrimary", value: [28, 28, 33, 1] },
            { tag: "textPrimary dark", dark: true, token: "textPrimary", value: [242, 242, 245, 1] },
            { tag: "surfaceControl light", dark: false, token: "surfaceControl", value: [0, 0, 0, 0.05] },
            { tag: "surfaceControl dark", dark: true, token: "surfaceControl", value: [255, 255, 255, 0.08] },
            { tag: "accent light", dark: false, token: "accent", value: [107, 92, 231, 1] },
            { tag: "accent dark", dark: true, token: "accent", value: [184, 176, 255, 1] },
            { tag: "warningSoft light", dark: false, token: "warningSoft", value: [154, 90, 0, 0.1] },
            { tag: "warningSoft dark", dark: true, token: "warningSoft", value: [243, 194, 122, 0.14] },
        ]
    }
    function test_color(data) {
        TwColor.dark = data.dark
        compare(rgba(TwColor[data.token]), data.value)
    }

    function test_warningSoft_sameColourAsWarning_lowerAlpha() {
        for (const d of [false, true]) {
            TwColor.dark = d
            compare(rgba(TwColor.warningSoft).slice(0, 3), rgba(TwColor.warning).slice(0, 3))
            verify(TwColor.warningSoft.a < 0.2)
        }
    }

    function test_fonts_weightsAndSizes() {
        compare(TwFont.rowSubtitle.weight, Font.Normal)
        compare(TwFont.body.weight, Font.Normal)
        compare(TwFont.rowTitle.weight, Font.Medium)
        compare(TwFont.panelTitle.weight, Font.DemiBold)
        // 13.5 design pixels as points at 96 dpi.
        compare(TwFont.rowTitle.pointSize, 13.5 * 0.75)
        compare(TwFont.keycap.pointSize, 12.5 * 0.75)
    }
}
