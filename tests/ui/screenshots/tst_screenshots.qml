import QtQuick
import QtTest
import Twinhollow.Tw
import Twinhollow.Panel
import "../panel"

// Writes one picture of the panel per state and colour scheme into `screenshotDir`.
Item {
    id: top
    width: 340
    height: 1100

    Component { id: mockComponent; MockAppState {} }
    Component { id: panelComponent; MenuContentView {} }
    Component { id: shortcutsComponent; MockDesktopShortcuts {} }

    TestCase {
        name: "Screenshots"
        when: windowShown

        property var state
        property var panel

        function cleanup() {
            language.use("system")
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            if (state)
                state.destroy()
            state = null
        }

        function studio() { return { id: "p1", name: "Studio" } }
        function hosts(n) {
            const all = [{ id: "h1", name: "Studio" }, { id: "h2", name: "Office iMac" }]
            return all.slice(0, n)
        }
        function paired(extra) {
            const p = { peer: studio(), linkState: "connected", launchAtLogin: true }
            for (const k in extra) p[k] = extra[k]
            return p
        }

        function test_panel_data() {
            const rows = [
                { tag: "unpaired", props: {} },
                { tag: "code-shown", props: { pairingCode: "K7QM2X", pairingExpiresAt: new Date(Date.now() + 107400) } },
                { tag: "one-host", props: { pairingHosts: hosts(1) }, draft: "7XQ" },
                { tag: "two-hosts", props: { pairingHosts: hosts(2) }, draft: "K7QM2X" },
                { tag: "joining", props: { pairingHosts: hosts(1), isJoining: true }, draft: "K7QM2X" },
                { tag: "pairing-error", props: { pairingHosts: hosts(1),
                    pairingError: "Pairing was rejected: the code may be wrong or expired." }, draft: "K7QM2X" },
                { tag: "connected", props: paired({}) },
                { tag: "driving", props: paired({ controlMode: "peer", target: "remote" }) },
                { tag: "searching", props: paired({ linkState: "searching" }) },
                { tag: "notice", props: paired({ notice: "⌃⌥⌘← is already used by another shortcut." }) },
                { tag: "recording", props: paired({ recordingHotkey: "thisMac" }) },
                { tag: "unpair-confirm", props: paired({}), confirmUnpair: true },
                { tag: "accessibility-missing", props: paired({ hasAccessibility: false, hasInputMonitoring: false }) },
                // Under Wayland: the command to bind where the desktop has no shortcut service,
                // the desktop's own triggers where it has one.
                { tag: "wayland-desktop-shortcuts", props: paired({}), shortcuts: { mode: "desktop" } },
                { tag: "wayland-portal-shortcuts", props: paired({}), shortcuts: { mode: "portal",
                    triggers: { otherMac: "Ctrl+Alt+Meta+Right", thisMac: "Ctrl+Alt+Meta+Left",
                                separate: "Ctrl+Alt+Meta+Esc" } } },
                { tag: "long-names", props: paired({ peer: { id: "p1", name: "The very long name of the computer in the studio upstairs" } }), confirmUnpair: false },
                // The keyboard's focus: the code field on opening, then one of each control.
                { tag: "focus-code-field", props: { pairingHosts: hosts(2) }, draft: "K7Q" },
                { tag: "focus-button", props: { pairingHosts: hosts(2) }, focus: "showCodeButton" },
                { tag: "focus-host-picker", props: { pairingHosts: hosts(2) }, focus: "hostPicker" },
                { tag: "focus-modes", props: paired({}), focus: "mode", keys: [Qt.Key_Right] },
                { tag: "focus-toggle", props: paired({}), focus: "launchAtLogin" },
                { tag: "focus-grant", props: paired({ hasAccessibility: false }), focus: "accessibilityRow/grant" },
            ]
            const out = []
            for (const r of rows) {
                out.push({ tag: r.tag + "-light", row: r, dark: false })
                out.push({ tag: r.tag + "-dark", row: r, dark: true })
            }
            return out
        }

        function resolve(path) {
            let item = panel
            for (const name of path.split("/"))
                item = findChild(item, name)
            verify(item, path)
            return item
        }

        // The German panel, named de-<state>; the state's own texts as it words them in German.
        function test_german_data() {
            const appText = (source) => qsTranslate("tw::AppState", source)
            const rows = [
                { tag: "unpaired", props: () => ({}) },
                { tag: "code-shown", props: () => ({ pairingCode: "K7QM2X", pairingExpiresAt: new Date(Date.now() + 107400),
                    pairingAddresses: ["192.168.1.20"], pairingPort: 61742 }) },
                { tag: "two-hosts", props: () => ({ pairingHosts: hosts(2) }), draft: "K7QM2X" },
                { tag: "pairing-error", props: () => ({ pairingHosts: hosts(1),
                    pairingError: appText("Pairing was rejected: the code may be wrong or expired.") }), draft: "K7QM2X" },
                { tag: "connected", props: () => paired({}) },
                { tag: "searching", props: () => paired({ linkState: "searching" }) },
                { tag: "notice", props: () => paired({ notice: "⌃⌥⌘←" + appText(" is already used by another shortcut.") }) },
                { tag: "recording", props: () => paired({ recordingHotkey: "thisMac" }) },
                { tag: "unpair-confirm", props: () => paired({}), confirmUnpair: true },
                { tag: "accessibility-missing", props: () => paired({ hasAccessibility: false, hasInputMonitoring: false }) },
            ]
            const out = []
            for (const r of rows) {
                out.push({ tag: "de-" + r.tag + "-light", row: r, dark: false })
                out.push({ tag: "de-" + r.tag + "-dark", row: r, dark: true })
            }
            return out
        }
        function test_german(data) {
            if (screenshotScale !== 1)
                skip("the pictures at scale 1")
            verify(language.use("de"), "the German translation")
            const row = data.row
            test_panel({ tag: data.tag, dark: data.dark,
                         row: { props: row.props(), draft: row.draft, confirmUnpair: row.confirmUnpair } })
            language.use("system")
        }

        function test_panel(data) {
            if (screenshotScale !== 1)
                skip("the pictures at scale 1")
            state = mockComponent.createObject(top, data.row.props)
            const shortcuts = data.row.shortcuts
                ? shortcutsComponent.createObject(state, data.row.shortcuts) : null
            panel = panelComponent.createObject(top, { appState: state, shortcuts: shortcuts,
                                                       dark: data.dark })
            const section = findChild(panel, "section").item
            if (data.row.draft)
                section.codeDraft = data.row.draft
            if (data.row.confirmUnpair)
                section.confirmUnpair = true
            panel.forceActiveFocus()          // as its window does on opening
            if (data.row.focus)
                resolve(data.row.focus).forceActiveFocus()
            for (const key of data.row.keys || [])
                keyClick(key)
            panel.height = Qt.binding(() => panel.implicitHeight)
            waitForRendering(panel)
            wait(300)                     // let the thumb, switches and fades settle
            const image = grabImage(panel)
            compare(image.width, 314)
            verify(image.height > 300)
            if (screenshotDir !== "")
                image.save(screenshotDir + "/" + data.tag + ".png")
        }

        // At twice the scale on a 1366 x 768 screen the panel below the tray icon gets 364 of
        // the 384 points: its middle scrolls, the footer stays.
        function test_shortScreen_data() {
            const rows = [
                { tag: "short-2x-unpaired", props: { pairingHosts: hosts(2) } },
                { tag: "short-2x-connected", props: paired({}) },
                { tag: "short-2x-accessibility-missing", props: paired({ hasAccessibility: false, hasInputMonitoring: false }) },
                { tag: "short-2x-scrolled-to-grant", props: paired({ hasAccessibility: false, hasInputMonitoring: false }),
                  focus: "inputMonitoringRow/grant" },
            ]
            const out = []
            for (const r of rows) {
                out.push({ tag: r.tag + "-light", row: r, dark: false })
                out.push({ tag: r.tag + "-dark", row: r, dark: true })
            }
            return out
        }
        function test_shortScreen(data) {
            if (screenshotScale !== 2)
                skip("the pictures at scale 2")
            state = mockComponent.createObject(top, data.row.props)
            panel = panelComponent.createObject(top, { appState: state, dark: data.dark, height: 364 })
            panel.forceActiveFocus()
            waitForRendering(panel)           // laid out, as before the user's first Tab
            if (data.row.focus)
                resolve(data.row.focus).forceActiveFocus()
            wait(300)
            verify(findChild(panel, "scroller").scrolls)
            // grabImage() cuts a logical-sized piece of the doubled window; this renders it whole.
            // The result lives only inside the callback.
            if (screenshotDir === "")
                skip("no folder for the pictures")
            const file = screenshotDir + "/" + data.tag + ".png"
            let saved = null
            verify(panel.grabToImage((result) => saved = result.saveToFile(file), Qt.size(314 * 2, 364 * 2)))
            tryVerify(() => saved !== null)
            verify(saved)
            const shown = Qt.createQmlObject("import QtQuick; Image { cache: false }", top)
            shown.source = "file://" + file
            compare(shown.sourceSize, Qt.size(314 * 2, 364 * 2))
            shown.destroy()
        }
    }
}
