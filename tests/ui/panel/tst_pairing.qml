import QtQuick
import QtTest
import Twinhollow.Tw
import Twinhollow.Panel

Item {
    id: top
    width: 314
    height: 1000

    Component { id: mockComponent; MockAppState {} }
    Component { id: panelComponent; MenuContentView {} }

    TestCase {
        name: "PairingSection"
        when: windowShown

        property var state
        property var panel
        property var section

        function open(props) {
            state = mockComponent.createObject(top, props || {})
            panel = panelComponent.createObject(top, { appState: state })
            section = findChild(panel, "section").item
            waitForRendering(panel)
        }
        // The panel goes before the state it reads.
        function cleanup() {
            if (panel)
                panel.destroy()
            panel = null
            wait(0)
            if (state)
                state.destroy()
            state = null
        }

        function find(name) { return findChild(panel, name) }
        function shown(item) {
            for (let i = item; i; i = i.parent) {
                if (!i.visible) return false
            }
            return true
        }
        function click(item) {
            mouseMove(item, item.width / 2, item.height / 2)
            mouseClick(item, item.width / 2, item.height / 2)
        }
        function host(id, name) { return { id: id, name: name } }
        function typeInField(text) {
            const field = find("codeField")
            mouseClick(field)
            field.forceActiveFocus()
            for (const ch of text)
                keyClick(ch)
        }

        // Draft clean-up

        function test_draft_typedLowerCaseWithSpace_sixUpperCase() {
            open()
            typeInField("ab3 d4f")
            compare(section.codeDraft, "AB3D4F")
            compare(find("codeField").text, "AB3D4F")
        }

        function test_draft_pastedTenCharacters_firstSixNormalised() {
            open()
            section.codeDraft = "xy-z2 34567q"
            compare(section.codeDraft, "XYZ234")
            compare(find("codeField").text, "XYZ234")
            typeInField("K")                     // a seventh character is cut off again
            compare(section.codeDraft, "XYZ234")
        }

        function test_draft_charactersOutsideAlphabet_kept() {
            open()
            section.codeDraft = "ab10o"
            compare(section.codeDraft, "AB10O")
        }

        // By address, when discovery lists nothing

        function test_address_typedWithNoHost_pairCallsJoinAddress() {
            open()
            compare(find("pairButton").enabled, false)
            const field = find("addressField")
            mouseClick(field)
            for (const ch of "th-b:5000")
                keyClick(ch)
            compare(section.addressDraft, "th-b:5000")
            typeInField("ab3d4f")
            compare(find("pairButton").enabled, true)
            click(find("pairButton"))
            compare(state.callsOf("joinAddress").length, 1)
            compare(state.callsOf("joinAddress")[0].args, ["th-b:5000", "AB3D4F"])
            compare(state.callsOf("join").length, 0)
        }

        function test_address_typedWithOneHostListed_addressWins() {
            open({ pairingHosts: [host("a", "Studio")] })
            section.addressDraft = " 10.0.0.7 "
            section.codeDraft = "AB3D4F"
            section.pair()
            compare(state.callsOf("joinAddress")[0].args, ["10.0.0.7", "AB3D4F"])
            compare(state.callsOf("join").length, 0)
        }

        function test_codeShown_addressesAndPortUnderCode() {
            const later = new Date(Date.now() + 60000)
            open({ pairingCode: "K7Q2XB", pairingExpiresAt: later,
                   pairingAddresses: ["10.231.0.1", "fe80::1%veth-a"], pairingPort: 61742 })
            const text = find("codeAddresses")
            compare(shown(text), true)
            compare(text.text, "Or enter this Mac's address: 10.231.0.1, fe80::1%veth-a (port 61742)")
        }

        function test_noCode_noAddressText() {
            open({ pairingAddresses: ["10.231.0.1"], pairingPort: 61742 })
            compare(shown(find("codeAddresses")), false)
        }

        // Host choice

        function test_hosts_none_hintRowAndNoSelection() {
            open()
            compare(shown(find("hintRow")), true)
            compare(shown(find("foundRow")), false)
            compare(shown(find("pickerRow")), false)
            compare(section.selectedHostID, undefined)
            compare(section.selectedHost, null)
        }

        function test_hosts_one_foundRowAndSelected() {
            open({ pairingHosts: [host("a", "Studio")] })
            compare(shown(find("foundRow")), true)
            compare(findChild(find("foundRow"), "title").text, "Found: Studio")
            compare(shown(find("pickerRow")), false)
            compare(section.selectedHost.id, "a")
        }

        function test_hosts_comeAndGo_selectionFollowsRules() {
            open({ pairingHosts: [host("b", "Office"), host("c", "Studio")] })
            compare(section.selectedHostID, "b")
            compare(shown(find("pickerRow")), true)
            compare(find("hostPicker").title, "Office")
            section.selectedHostID = "c"
            // A host sorting before the selected one: the selection stays.
            state.pairingHosts = [host("a", "Attic"), host("b", "Office"), host("c", "Studio")]
            compare(section.selectedHostID, "c")
            // The selected host leaves: the first remaining one is taken.
            state.pairingHosts = [host("a", "Attic"), host("b", "Office")]
            compare(section.selectedHostID, "a")
            // The list empties: no selection, the hint row returns.
            state.pairingHosts = []
            compare(section.selectedHostID, undefined)
            compare(shown(find("hintRow")), true)
        }

        function test_hosts_reportedTwice_bothEntriesListedSameValue() {
            open({ pairingHosts: [host("a", "Studio"), host("a", "Studio")] })
            const picker = find("hostPicker")
            compare(picker.options.length, 2)
            compare(picker.options[0].value, picker.options[1].value)
            compare(section.selectedHost.id, "a")
        }

        function test_hosts_nameWithMarkup_shownAsPlainText() {
            open({ pairingHosts: [host("a", "<b>Studio</b>")] })
            const title = findChild(find("foundRow"), "title")
            compare(title.textFormat, Text.PlainText)
            compare(title.text, "Found: <b>Studio</b>")
        }

        // Pair button and Return

        function test_pairButton_enabling_data() {
            return [
                { tag: "no host", hosts: [], draft: "ABCDEF", joining: false, enabled: false },
                { tag: "five characters", hosts: [{ id: "a", name: "S" }], draft: "ABCDE", joining: false, enabled: false },
                { tag: "joining", hosts: [{ id: "a", name: "S" }], draft: "ABCDEF", joining: true, enabled: false },
                { tag: "host and six", hosts: [{ id: "a", name: "S" }], draft: "ABCDEF", joining: false, enabled: true },
                { tag: "six but invalid", hosts: [{ id: "a", name: "S" }], draft: "ABC1O0", joining: false, enabled: true },
            ]
        }
        function test_pairButton_enabling(data) {
            open({ pairingHosts: data.hosts, isJoining: data.joining })
            section.codeDraft = data.draft
            compare(find("pairButton").enabled, data.enabled)
            compare(find("pairButton").text, data.joining ? "Pairing\u2026" : "Pair")
        }

        function test_pairButton_click_joinsSelectedHostWithDraft() {
            open({ pairingHosts: [host("a", "Studio")] })
            section.codeDraft = "ABCDEF"
            click(find("pairButton"))
            const joins = state.callsOf("join")
            compare(joins.length, 1)
            compare(joins[0].args[0].id, "a")
            compare(joins[0].args[1], "ABCDEF")
        }

        function test_return_shortDraftWithHost_joins_withoutHost_nothing() {
            open({ pairingHosts: [host("a", "Studio")] })
            typeInField("AB3")
            keyClick(Qt.Key_Return)
            compare(state.callsOf("join").length, 1)
            compare(state.callsOf("join")[0].args[1], "AB3")
            state.pairingHosts = []
            keyClick(Qt.Key_Return)
            compare(state.callsOf("join").length, 1)
        }

        // Showing a code

        function test_code_withExpiry_codeCountdownCancel() {
            open()
            compare(shown(find("showCodeButton")), true)
            click(find("showCodeButton"))
            compare(state.callsOf("showPairingCode").length, 1)
            state.pairingCode = "K7QM2X"
            state.pairingExpiresAt = new Date(Date.now() + 95500)
            compare(shown(find("codeDisplay")), true)
            compare(shown(find("showCodeButton")), false)
            compare(find("code").text, "K7QM2X")
            compare(find("countdown").text, "1:36")
            compare(findChild(find("showCode"), "help").text,
                    "Enter this code on the other Mac under \u201cEnter the other Mac's code\u201d.")
            click(find("cancelCode"))
            compare(state.callsOf("cancelPairingCode").length, 1)
        }

        // Without discovery nobody finds a host or the shown code: the rows that would wait say so.
        function test_discoveryNotRunning_hintAndCodeHelpSaySo() {
            open({ discoveryRunning: false, pairingCode: "K7QM2X",
                   pairingExpiresAt: new Date(Date.now() + 95500) })
            compare(find("hint").text, "Discovery is not running.")
            compare(findChild(find("showCode"), "help").text, "Discovery is not running.")
            state.discoveryRunning = true
            compare(find("hint").text, "Click \u201cShow pairing code\u201d on the other Mac.")
            compare(findChild(find("showCode"), "help").text,
                    "Enter this code on the other Mac under \u201cEnter the other Mac's code\u201d.")
        }

        function test_code_withoutExpiry_showButtonInstead() {
            open({ pairingCode: "K7QM2X" })
            compare(shown(find("codeDisplay")), false)
            compare(shown(find("showCodeButton")), true)
        }

        function test_countdown_elapsedOrLong_formats() {
            open()
            compare(section.remaining(-5000), "0:00")
            compare(section.remaining(59000), "0:59")
            compare(section.remaining(3723000), "1:02:03")
        }

        function test_error_shownInErrorColour() {
            open({ pairingError: "The other Mac did not respond." })
            compare(shown(find("pairingError")), true)
            compare(find("pairingError").text, "The other Mac did not respond.")
            verify(Qt.colorEqual(find("pairingError").color, TwColor.negative))
        }

        function test_unpairedAgain_freshLocalState() {
            open({ pairingHosts: [host("a", "Studio")] })
            section.codeDraft = "ABC"
            state.peer = { id: "p", name: "Studio" }
            tryVerify(() => find("mode") !== null)
            state.peer = null
            tryVerify(() => find("codeField") !== null)
            compare(findChild(panel, "section").item.codeDraft, "")
        }
    }
}
