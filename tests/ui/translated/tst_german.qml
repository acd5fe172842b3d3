import QtQuick
import QtTest
import Twinhollow.Tw
import Twinhollow.Panel
import "../panel"

// The panel in German, in each of its states: every text the English panel shows reads
// differently (names, codes and key caps aside), and every German text fits where it stands.
Item {
    id: top
    width: 340
    height: 1400

    Component { id: mockComponent; MockAppState {} }
    Component { id: panelComponent; MenuContentView {} }

    TestCase {
        name: "GermanPanel"
        when: windowShown

        property var state
        property var panel

        function cleanup() {
            destroyPanel()
            language.use("system")
        }
        function destroyPanel() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            if (state)
                state.destroy()
            state = null
        }

        // The same in both languages: names, codes, key caps and the countdown.
        readonly property var sameInBoth: ["Twinhollow", "Mac", "Workshop", "Studio", "Office iMac",
                                           "K7QM2X", "K7Q", "ABC123", "192.168.1.20"]
        function mayStayEnglish(text) {
            return sameInBoth.indexOf(text) >= 0 || /^\d+:\d\d$/.test(text) || /[⌘⌥⌃⇧]/.test(text)
        }

        function studio() { return { id: "p1", name: "Studio" } }
        function hosts(n) { return [{ id: "h1", name: "Studio" }, { id: "h2", name: "Office iMac" }].slice(0, n) }
        function paired(extra) {
            const p = { peer: studio(), linkState: "connected" }
            for (const k in extra) p[k] = extra[k]
            return p
        }
        // Texts of the application state, as it words them in the installed language.
        function appText(source) { return qsTranslate("tw::AppState", source) }

        // Each row's props are made once the language is installed, as the state's texts are.
        function test_panel_data() {
            return [
                { tag: "unpaired", props: () => ({}) },
                { tag: "unpaired, no discovery", props: () => ({ discoveryRunning: false }) },
                { tag: "code shown", props: () => ({ pairingCode: "K7QM2X", pairingExpiresAt: new Date(Date.now() + 107400),
                    pairingAddresses: ["192.168.1.20", "fe80::a00:27ff:fe4e:66a1%enp3s0"], pairingPort: 61742 }) },
                { tag: "code shown, no discovery", props: () => ({ pairingCode: "K7QM2X",
                    pairingExpiresAt: new Date(Date.now() + 107400), discoveryRunning: false }) },
                { tag: "one host", props: () => ({ pairingHosts: hosts(1) }), draft: "K7Q" },
                { tag: "two hosts", props: () => ({ pairingHosts: hosts(2) }), draft: "K7QM2X" },
                { tag: "joining", props: () => ({ pairingHosts: hosts(1), isJoining: true }), draft: "K7QM2X" },
                { tag: "code rejected", props: () => ({ pairingHosts: hosts(1),
                    pairingError: appText("Pairing was rejected: the code may be wrong or expired.") }), draft: "K7QM2X" },
                { tag: "address refused", address: "192.168.1.20", props: () => ({
                    pairingError: appText("%1 refused the connection: is a code shown there?").arg("192.168.1.20") }) },
                { tag: "keyring locked", props: () => ({ peerLoaded: false }) },
                { tag: "connected", props: () => paired({}) },
                { tag: "driving", props: () => paired({ controlMode: "peer", target: "remote" }) },
                { tag: "driven", props: () => paired({ controlMode: "thisMac", isBeingControlled: true }) },
                { tag: "searching", props: () => paired({ linkState: "searching" }) },
                { tag: "searching, no discovery", props: () => paired({ linkState: "searching", discoveryRunning: false }) },
                { tag: "connecting", props: () => paired({ linkState: "connecting" }) },
                { tag: "link not paired", props: () => paired({ linkState: "unpaired" }) },
                { tag: "notice, shortcut taken", props: () => paired({
                    notice: "⌃⌥⌘←" + appText(" is already used by another shortcut.") }) },
                { tag: "notice, secure input", props: () => paired({
                    notice: appText("A password field is active on this Mac (Secure Input). Close it first.") }) },
                { tag: "notice, clipboard", props: () => paired({
                    notice: qsTranslate("tw::ClipboardSync", "The clipboard is too large to share (16 MB at most).") }) },
                { tag: "recording", props: () => paired({ recordingHotkey: "thisMac" }) },
                { tag: "unpair confirm", props: () => paired({}), confirmUnpair: true },
                { tag: "access missing", props: () => paired({ hasAccessibility: false, hasInputMonitoring: false }) },
                { tag: "edge switching", props: () => paired({ edgeSwitching: true }) },
                { tag: "edge, peer without", props: () => paired({
                    edgeSwitchingUnavailable: appText("The other Mac does not support edge switching.") }) },
                { tag: "edge, desktop without", props: () => paired({
                    edgeSwitchingUnavailable: appText("Edge switching is not available on this desktop.") }) },
                { tag: "no clipboard", props: () => paired({ clipboardAvailable: false }) },
            ]
        }

        function build(row) {
            state = mockComponent.createObject(top, row.props())
            panel = panelComponent.createObject(top, { appState: state })
            const section = findChild(panel, "section").item
            if (row.draft)
                section.codeDraft = row.draft
            if (row.address)
                section.addressDraft = row.address
            if (row.confirmUnpair)
                section.confirmUnpair = true
            const built = panel
            built.height = Qt.binding(() => built.implicitHeight)
            waitForRendering(panel)
        }
        // Every shown item with a text, in the order of the item tree.
        function texts(item, out) {
            if (typeof item.text === "string" && item.text !== "" && item.visible)
                out.push(item)
            for (let i = 0; i < item.children.length; ++i)
                texts(item.children[i], out)
            return out
        }
        function where(item) {
            let path = []
            for (let i = item; i && i !== panel; i = i.parent) {
                if (i.objectName)
                    path.unshift(i.objectName)
            }
            return path.join("/")
        }

        function test_panel(data) {
            verify(!language.use("en"), "English needs no translation")
            build(data)
            const english = texts(panel, []).map(item => item.text)
            destroyPanel()

            verify(language.use("system"), "LANGUAGE=de should install the German translation")
            build(data)
            compare(panel.width, 314)
            const german = texts(panel, [])
            compare(german.length, english.length, "the same texts in both languages")
            for (let i = 0; i < german.length; ++i) {
                const item = german[i]
                const text = item.text
                verify(text !== english[i] || mayStayEnglish(text),
                       "untranslated at " + where(item) + ": " + text)
                // Texts proper (not switches, whose text is their accessible name only).
                if (item.elide === undefined)
                    continue
                const label = where(item) + ": " + text
                verify(!item.truncated, "cut short at " + label)
                if (item.wrapMode === Text.NoWrap)
                    verify(item.implicitWidth <= item.width + 0.5,
                           "too narrow (" + item.width + " < " + item.implicitWidth + ") at " + label)
                else
                    verify(item.contentWidth <= item.width + 0.5, "a word wider than its line at " + label)
                const at = item.mapToItem(panel, 0, 0)
                verify(at.x >= 0 && at.x + item.width <= panel.width + 0.5, "outside the panel at " + label)
            }
        }
    }
}
