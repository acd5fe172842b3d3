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
    Component { id: shortcutsComponent; MockDesktopShortcuts {} }

    SignalSpy { id: closeSpy; signalName: "closePanel" }
    SignalSpy { id: quitSpy; signalName: "quitRequested" }

    TestCase {
        name: "Panel"
        when: windowShown

        property var state
        property var panel

        function open(props, shortcuts) {
            state = mockComponent.createObject(top, props || {})
            panel = panelComponent.createObject(top, { appState: state, shortcuts: shortcuts || null })
            closeSpy.target = panel
            closeSpy.clear()
            quitSpy.target = panel
            quitSpy.clear()
            waitForRendering(panel)
            return panel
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
        function click(item) {
            mouseMove(item, item.width / 2, item.height / 2)
            mouseClick(item, item.width / 2, item.height / 2)
        }
        function shown(item) {
            // Visible in the scene: the item and every ancestor.
            for (let i = item; i; i = i.parent) {
                if (!i.visible) return false
            }
            return true
        }
        function paired(name) { return { id: "p1", name: name } }

        // Header status

        function test_headerStatus_data() {
            return [
                { tag: "no peer", props: {}, text: "", kind: "" },
                { tag: "accessibility missing", props: { peer: paired("Studio"), hasAccessibility: false, linkState: "connected" },
                  text: "Accessibility access is required", kind: "warning" },
                { tag: "unpaired", props: { peer: paired("Studio"), linkState: "unpaired" }, text: "Not paired", kind: "idle" },
                { tag: "searching", props: { peer: paired("Studio"), linkState: "searching" },
                  text: "Looking for Studio on the network\u2026", kind: "warning" },
                { tag: "connecting", props: { peer: paired("Studio"), linkState: "connecting" },
                  text: "Connecting to Studio\u2026", kind: "warning" },
                { tag: "searching without discovery",
                  props: { peer: paired("Studio"), linkState: "searching", discoveryRunning: false },
                  text: "Discovery is not running.", kind: "warning" },
                { tag: "connected without discovery",
                  props: { peer: paired("Studio"), linkState: "connected", discoveryRunning: false },
                  text: "Connected to Studio", kind: "positive" },
                { tag: "connected", props: { peer: paired("Studio"), linkState: "connected" },
                  text: "Connected to Studio", kind: "positive" },
            ]
        }
        function test_headerStatus(data) {
            open(data.props)
            const status = findChild(find("header"), "status")
            compare(status.visible, data.text !== "")
            if (data.text !== "") {
                compare(status.text, data.text)
                compare(status.kind, data.kind)
            }
        }

        function test_panel_peerNotReadYet_waitsForKeyringInsteadOfPairing() {
            open({ peerLoaded: false })
            verify(find("waitingForKeyring") !== null)
            compare(find("waitingForKeyring").text, "Waiting for the keyring to be unlocked\u2026")
            verify(find("enterCode") === null)
            state.peerLoaded = true
            tryVerify(() => find("enterCode") !== null)
            tryVerify(() => find("waitingForKeyring") === null)
        }

        function test_panel_noPeer_showsPairingSection_peer_showsControlSection() {
            open()
            verify(find("enterCode") !== null)
            verify(find("mode") === null)
            state.peer = paired("Studio")
            tryVerify(() => find("mode") !== null)
            tryVerify(() => find("enterCode") === null)
            compare(panel.width, 314)
        }

        function test_panel_opening_refreshesPermissionsOnce() {
            open()
            compare(state.callsOf("refreshPermissions").length, 1)
        }

        function test_permissions_missing_grantButtonCallsRequest() {
            open({ hasAccessibility: false, hasInputMonitoring: true })
            const acc = find("accessibilityRow"), im = find("inputMonitoringRow")
            compare(shown(findChild(acc, "grant")), true)
            compare(shown(findChild(im, "grant")), false)
            compare(findChild(im, "symbol").name, "checkmark.circle.fill")
            compare(findChild(acc, "symbol").name, "exclamationmark.triangle.fill")
            click(findChild(acc, "grant"))
            compare(state.callsOf("requestAccessibility").length, 1)
        }

        function test_quit_emitsQuitRequested() {
            open()
            click(find("quit"))
            compare(quitSpy.count, 1)
        }

        // Control section

        function test_modeDescription_data() {
            return [
                { tag: "separate", mode: "separate", text: "Each Mac uses its own keyboard and mouse." },
                { tag: "thisMac", mode: "thisMac", text: "Working on this Mac, using Studio's keyboard and mouse too." },
                { tag: "peer", mode: "peer", text: "Working on Studio, using this Mac's keyboard and mouse." },
            ]
        }
        function test_modeDescription(data) {
            open({ peer: paired("Studio"), linkState: "connected", controlMode: data.mode })
            compare(find("modeDescription").text, data.text)
            compare(find("mode").selection, data.mode)
        }

        function test_mode_linkNotConnected_segmentsDisabled() {
            open({ peer: paired("Studio"), linkState: "searching", controlMode: "separate" })
            compare(find("mode").enabled, false)
            click(findChild(find("mode"), "segment2"))
            compare(state.callsOf("setControlMode").length, 0)
        }

        function test_mode_peerChosen_closesPanel() {
            open({ peer: paired("Studio"), linkState: "connected" })
            click(findChild(find("mode"), "segment2"))
            compare(state.callsOf("setControlMode")[0].args[0], "peer")
            compare(closeSpy.count, 1)
        }

        function test_mode_peerRefused_staysOpenWithNotice() {
            open({ peer: paired("Studio"), linkState: "connected",
                   refusePeerWith: "Grant Accessibility access to control the other Mac." })
            compare(shown(find("notice")), false)
            click(findChild(find("mode"), "segment2"))
            compare(closeSpy.count, 0)
            compare(find("mode").selectedIndex, 0)
            compare(shown(find("notice")), true)
            compare(find("notice").text, "Grant Accessibility access to control the other Mac.")
        }

        function test_mode_separateWhileDriving_staysOpen() {
            open({ peer: paired("Studio"), linkState: "connected", controlMode: "peer" })
            click(findChild(find("mode"), "segment0"))
            compare(closeSpy.count, 0)
            compare(find("modeDescription").text, "Each Mac uses its own keyboard and mouse.")
        }

        function test_hotkeys_defaultKeycapsInOrder() {
            open({ peer: paired("Studio") })
            compare(findChild(find("hotkey_otherMac"), "keycap").text, "⌃⌥⌘→")
            compare(findChild(find("hotkey_thisMac"), "keycap").text, "⌃⌥⌘←")
            compare(findChild(find("hotkey_separate"), "keycap").text, "⌃⌥⌘Esc")
            verify(find("hotkey_otherMac").y < find("hotkey_thisMac").y)
            verify(find("hotkey_thisMac").y < find("hotkey_separate").y)
        }

        function test_hotkeys_recordingOneRow_othersKeycapsAndDisabledChange() {
            open({ peer: paired("Studio") })
            click(findChild(find("hotkey_thisMac"), "change"))
            compare(state.callsOf("startHotkeyRecording")[0].args[0], "thisMac")
            const rec = find("hotkey_thisMac")
            compare(shown(findChild(rec, "prompt")), true)
            compare(findChild(rec, "prompt").text, "Press a combination\u2026")
            compare(shown(findChild(rec, "cancel")), true)
            compare(shown(findChild(rec, "keycap")), false)
            for (const kind of ["otherMac", "separate"]) {
                const row = find("hotkey_" + kind)
                compare(shown(findChild(row, "prompt")), false)
                compare(shown(findChild(row, "keycap")), true)
                compare(findChild(row, "change").enabled, false)
            }
            click(findChild(rec, "cancel"))
            compare(state.callsOf("cancelHotkeyRecording").length, 1)
            compare(shown(findChild(rec, "keycap")), true)
            compare(findChild(find("hotkey_otherMac"), "change").enabled, true)
        }

        function test_hotkeys_desktopShortcuts_commandToCopy() {
            const source = shortcutsComponent.createObject(top, { mode: "desktop" })
            open({ peer: paired("Studio") }, source)
            const words = { otherMac: "other", thisMac: "this", separate: "separate" }
            for (const kind of ["otherMac", "thisMac", "separate"]) {
                const row = find("hotkey_" + kind)
                compare(shown(findChild(row, "bindHint")), true)
                compare(findChild(row, "command").text, "twinhollowctl mode " + words[kind])
                click(findChild(row, "copy"))
                // In remote mode the captured keys still match the combination shown.
                compare(shown(findChild(row, "keycap")), true)
            }
            compare(source.copied, ["otherMac", "thisMac", "separate"])
            panel.destroy(); panel = null; source.destroy()
        }

        function test_hotkeys_portal_desktopTriggersAndItsDialog_data() {
            return [
                { tag: "portal with its dialog", canConfigure: true, accessibility: false,
                  keycap: "Ctrl+Alt+Meta+Right", configured: 1, recorded: 0 },
                { tag: "portal without one", canConfigure: false, accessibility: true,
                  keycap: "Ctrl+Alt+Meta+Right", configured: 0, recorded: 1 },
            ]
        }
        function test_hotkeys_portal_desktopTriggersAndItsDialog(data) {
            const source = shortcutsComponent.createObject(top, {
                mode: "portal", canConfigure: data.canConfigure,
                triggers: { otherMac: "Ctrl+Alt+Meta+Right" } })
            open({ peer: paired("Studio"), hasAccessibility: data.accessibility }, source)
            const row = find("hotkey_otherMac")
            compare(shown(findChild(row, "bindHint")), false)
            compare(shown(findChild(row, "trigger")), true)
            compare(findChild(row, "trigger").text, data.keycap)
            compare(shown(findChild(row, "keycap")), false)
            // A role the desktop reported no trigger for shows the program's combination.
            compare(shown(findChild(find("hotkey_thisMac"), "trigger")), false)
            compare(findChild(find("hotkey_thisMac"), "keycap").text, "⌃⌥⌘←")
            click(findChild(row, "change"))
            compare(source.configured, data.configured)
            compare(state.callsOf("startHotkeyRecording").length, data.recorded)
            panel.destroy(); panel = null; source.destroy()
        }

        function test_hotkeys_withoutAccessibility_allChangeDisabled() {
            open({ peer: paired("Studio"), hasAccessibility: false })
            for (const kind of ["otherMac", "thisMac", "separate"])
                compare(findChild(find("hotkey_" + kind), "change").enabled, false)
        }

        function test_hotkeys_missingEntry_noKeycap() {
            open({ peer: paired("Studio"), hotkeys: { otherMac: { keyCode: 1, modifiers: 0, display: "S" } } })
            compare(shown(findChild(find("hotkey_otherMac"), "keycap")), true)
            compare(shown(findChild(find("hotkey_thisMac"), "keycap")), false)
        }

        // A switch asks the state and keeps showing the state's value (launch at login shows
        // the real registration, which may refuse).
        function test_switch_asksAndShowsState_data() {
            return [
                { tag: "launch at login", name: "launchAtLogin", setter: "setLaunchAtLogin", from: false },
                { tag: "notifications", name: "notifications", setter: "setNotifications", from: true },
            ]
        }
        function test_switch_asksAndShowsState(data) {
            const props = { peer: paired("Studio") }
            props[data.name] = data.from
            open(props)
            const toggle = find(data.name)
            click(toggle)
            compare(state.callsOf(data.setter)[0].args[0], !data.from)
            compare(toggle.checked, data.from)  // the state refused nothing yet, but did not change either
            state[data.name] = !data.from
            compare(toggle.checked, !data.from)
        }

        // The selected text goes along only with the clipboard: its switch shows under it.
        function test_primarySelection_shownWithClipboardSharing() {
            open({ peer: paired("Studio"), clipboardSharing: false })
            compare(shown(find("primarySelectionSharing")), false)
            state.clipboardSharing = true
            compare(shown(find("primarySelectionSharing")), true)
            click(find("primarySelectionSharing"))
            compare(state.callsOf("setPrimarySelectionSharing")[0].args[0], true)
            state.clipboardAvailable = false
            compare(shown(find("primarySelectionSharing")), false)
        }

        function test_edgeSwitching_toggleThenSide() {
            open({ peer: paired("Studio") })
            compare(shown(find("edgeSide")), false)
            click(find("edgeSwitching"))
            compare(state.callsOf("setEdgeSwitching")[0].args[0], true)
            state.edgeSwitching = true
            compare(shown(find("edgeSide")), true)
            click(findChild(find("edgeSide"), "segment0"))
            compare(state.callsOf("setEdgeSide")[0].args[0], "left")
        }

        function test_edgeSwitching_unavailable_saysWhyInsteadOfSwitch() {
            open({ peer: paired("Studio"), edgeSwitching: true,
                   edgeSwitchingUnavailable: "The other Mac does not support edge switching." })
            compare(shown(find("edgeSwitching")), false)
            compare(shown(find("edgeSide")), false)
            compare(shown(find("edgeSwitchingUnavailable")), true)
            compare(find("edgeSwitchingUnavailable").text,
                    "The other Mac does not support edge switching.")
        }

        function test_unpair_askCancelAskConfirm() {
            open({ peer: paired("Studio") })
            compare(shown(find("pairedRow")), true)
            click(find("unpairAsk"))
            compare(shown(find("confirmRow")), true)
            compare(shown(find("pairedRow")), false)
            click(find("unpairCancel"))
            compare(shown(find("pairedRow")), true)
            compare(state.callsOf("unpair").length, 0)
            click(find("unpairAsk"))
            click(find("unpairConfirm"))
            compare(state.callsOf("unpair").length, 1)
        }

        // Keyboard

        function hostsTwo() { return [{ id: "h1", name: "Studio" }, { id: "h2", name: "Office" }] }
        function focused() { return top.Window.activeFocusItem }

        // What the window does on opening.
        function test_keyboard_unpairedOpening_codeFieldTakesTyping() {
            open({ pairingHosts: hostsTwo() })
            panel.forceActiveFocus()
            const field = find("codeField")
            verify(field.activeFocus)
            keyClick(Qt.Key_K)
            keyClick(Qt.Key_7)
            compare(find("section").item.codeDraft, "K7")
            keyClick(Qt.Key_Escape)
            compare(closeSpy.count, 1)
        }

        function test_keyboard_pairedOpening_escapeCloses() {
            open({ peer: paired("Studio"), linkState: "connected" })
            panel.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(closeSpy.count, 1)
        }

        // Tab goes through the controls top to bottom and round, Shift+Tab back; disabled
        // controls are passed over.
        function test_keyboard_tabOrder_data() {
            return [
                { tag: "unpaired, two hosts", props: { pairingHosts: hostsTwo(), hasAccessibility: false, hasInputMonitoring: false },
                  draft: "K7QM2X",
                  order: ["codeField", "pairButton", "accessibilityRow/grant", "inputMonitoringRow/grant", "quit",
                          "showCodeButton", "hostPicker", "addressField", "codeField"] },
                { tag: "unpaired, code not ready", props: { pairingHosts: hostsTwo() }, draft: "K7",
                  order: ["codeField", "quit", "showCodeButton", "hostPicker", "addressField", "codeField"] },
                { tag: "paired", props: { peer: { id: "p1", name: "Studio" }, linkState: "connected" },
                  order: ["mode", "hotkey_otherMac/change", "hotkey_thisMac/change", "hotkey_separate/change",
                          "launchAtLogin", "notifications", "clipboardSharing",
                          "primarySelectionSharing", "edgeSwitching", "unpairAsk",
                          "quit", "mode"] },
            ]
        }
        function resolve(path) {
            const parts = path.split("/")
            let item = find(parts[0])
            for (let i = 1; i < parts.length; ++i)
                item = findChild(item, parts[i])
            verify(item, path)
            return item
        }
        function test_keyboard_tabOrder(data) {
            open(data.props)
            if (data.draft)
                find("section").item.codeDraft = data.draft
            panel.forceActiveFocus()
            resolve(data.order[0]).forceActiveFocus()
            for (let i = 1; i < data.order.length; ++i) {
                keyClick(Qt.Key_Tab)
                verify(focused() === resolve(data.order[i]), "Tab " + i + " should reach " + data.order[i]
                       + ", not " + (focused() ? focused().objectName : "nothing"))
            }
            for (let i = data.order.length - 2; i >= 0; --i) {
                keyClick(Qt.Key_Tab, Qt.ShiftModifier)
                verify(focused() === resolve(data.order[i]), "Shift+Tab should reach " + data.order[i]
                       + ", not " + (focused() ? focused().objectName : "nothing"))
            }
        }

        function test_keyboard_returnAndSpace_pressFocusedButton_data() {
            return [{ tag: "Return", key: Qt.Key_Return }, { tag: "Space", key: Qt.Key_Space }]
        }
        function test_keyboard_returnAndSpace_pressFocusedButton(data) {
            open({ hasAccessibility: false })
            panel.forceActiveFocus()
            const grant = findChild(find("accessibilityRow"), "grant")
            grant.forceActiveFocus()
            verify(findChild(grant, "focusRing").visible)
            keyClick(data.key)
            compare(state.callsOf("requestAccessibility").length, 1)
            keyClick(Qt.Key_Tab)              // "Quit"
            keyClick(data.key)
            tryCompare(quitSpy, "count", 1)
        }

        // The arrows move over the modes and Return chooses; nothing is chosen by moving.
        function test_keyboard_modeArrowsThenReturn_setsMode() {
            open({ peer: paired("Studio"), linkState: "connected" })
            panel.forceActiveFocus()
            find("mode").forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(state.callsOf("setControlMode").length, 0)
            keyClick(Qt.Key_Return)
            compare(state.callsOf("setControlMode")[0].args[0], "thisMac")
        }

        function test_keyboard_hostPickerArrows_chooseHost() {
            open({ pairingHosts: hostsTwo() })
            const section = find("section").item
            compare(section.selectedHostID, "h1")
            find("hostPicker").forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(section.selectedHostID, "h2")
            keyClick(Qt.Key_Up)
            compare(section.selectedHostID, "h1")
            // Escape closes the open menu first, the panel only after.
            keyClick(Qt.Key_Space)
            tryCompare(find("hostPicker"), "menuOpen", true)
            keyClick(Qt.Key_Escape)
            tryCompare(find("hostPicker"), "menuOpen", false)
            compare(closeSpy.count, 0)
            tryVerify(() => find("hostPicker").activeFocus)
            keyClick(Qt.Key_Escape)
            compare(closeSpy.count, 1)
        }

        // Scrolling

        // Cut to a short screen, the panel keeps its width and footer, and its middle scrolls,
        // following the keyboard's focus.
        function test_scroll_shortPanel_middleScrollsFooterStays() {
            open({ peer: paired("Studio"), linkState: "connected", hasAccessibility: false, hasInputMonitoring: false,
                   notice: "A shortcut is already used by another program." })
            const natural = panel.implicitHeight
            const scroller = find("scroller")
            compare(scroller.scrolls, false)
            compare(find("scrollBar").visible, false)
            panel.height = 360
            waitForRendering(panel)
            compare(panel.width, 314)
            compare(panel.implicitHeight, natural)
            verify(scroller.scrolls)
            verify(scroller.clip)
            verify(find("scrollBar").visible)
            const quit = find("quit")
            const q = quit.mapToItem(panel, 0, 0)
            verify(q.y >= 0 && q.y + quit.height <= panel.height, "Quit at " + q.y)
            click(quit)
            tryCompare(quitSpy, "count", 1)

            // Tab onto a button below the fold brings it into view.
            compare(scroller.contentY, 0)
            const grant = findChild(find("inputMonitoringRow"), "grant")
            find("unpairAsk").forceActiveFocus()
            keyClick(Qt.Key_Tab)
            keyClick(Qt.Key_Tab)
            verify(grant.activeFocus)
            verify(scroller.contentY > 0)
            const g = grant.mapToItem(scroller, 0, 0)
            verify(g.y >= 0 && g.y + grant.height <= scroller.height, "Grant access at " + g.y)
            // And back up.
            const mode = find("mode")
            mode.forceActiveFocus()
            verify(scroller.contentY < g.y)
            const m = mode.mapToItem(scroller, 0, 0)
            verify(m.y >= 0 && m.y + mode.height <= scroller.height, "Modes at " + m.y)

            // The wheel scrolls, no further than the end.
            mouseWheel(scroller, scroller.width / 2, scroller.height / 2, 0, -120 * 40)
            compare(scroller.contentY, scroller.contentHeight - scroller.height)
            mouseWheel(scroller, scroller.width / 2, scroller.height / 2, 0, 120 * 40)
            compare(scroller.contentY, 0)

            // Tall enough again: no scrolling.
            panel.height = natural
            waitForRendering(panel)
            compare(scroller.scrolls, false)
        }
    }
}
