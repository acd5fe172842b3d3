import QtQuick

// Stands in for AppState with the members of src/ui/APPSTATE_CONTRACT.md (tst_appstatecontract
// holds the two to AppState); operations are recorded in `calls` and, where the real state would
// answer at once, answered here.
QtObject {
    property string computerName: "Workshop"
    property var peer: null
    property string linkState: "unpaired"
    property string pairingCode: ""
    property var pairingExpiresAt: null
    property var pairingHosts: []
    property bool isJoining: false
    property string pairingError: ""
    property var pairingAddresses: []
    property int pairingPort: 0
    property string target: "local"
    property bool isBeingControlled: false
    property string controlMode: "separate"
    property string notice: ""
    property string recordingHotkey: ""
    property var hotkeys: ({
        otherMac: { keyCode: 124, modifiers: 1835008, display: "⌃⌥⌘→" },
        thisMac: { keyCode: 123, modifiers: 1835008, display: "⌃⌥⌘←" },
        separate: { keyCode: 53, modifiers: 1835008, display: "⌃⌥⌘Esc" }
    })
    property bool hasAccessibility: true
    property bool hasInputMonitoring: true
    property bool launchAtLogin: false
    property bool notifications: true
    property bool discoveryRunning: true
    property bool peerLoaded: true
    property bool clipboardSharing: true
    property bool clipboardAvailable: true
    property bool primarySelectionSharing: false
    property bool edgeSwitching: false
    property string edgeSide: "right"
    property string edgeSwitchingUnavailable: ""

    // What setControlMode does with "peer": switch, or refuse with this notice.
    property string refusePeerWith: ""
    property var calls: []

    function record(name, args) { calls = calls.concat([{ name: name, args: args }]) }
    function callsOf(name) { return calls.filter(c => c.name === name) }

    function setControlMode(mode) {
        record("setControlMode", [mode])
        if (mode === "peer" && refusePeerWith !== "") {
            notice = refusePeerWith
            return
        }
        if (mode !== "thisMac")       // "This Mac" only sends a request
            controlMode = mode
    }
    function refreshPermissions() { record("refreshPermissions", []) }
    function requestAccessibility() { record("requestAccessibility", []) }
    function requestInputMonitoring() { record("requestInputMonitoring", []) }
    function setLaunchAtLogin(enabled) { record("setLaunchAtLogin", [enabled]) }
    function setNotifications(enabled) { record("setNotifications", [enabled]) }
    function setClipboardSharing(enabled) { record("setClipboardSharing", [enabled]) }
    function setPrimarySelectionSharing(enabled) { record("setPrimarySelectionSharing", [enabled]) }
    function setEdgeSwitching(enabled) { record("setEdgeSwitching", [enabled]) }
    function setEdgeSide(side) { record("setEdgeSide", [side]) }
    function startHotkeyRecording(kind) { record("startHotkeyRecording", [kind]); recordingHotkey = kind }
    function cancelHotkeyRecording() { record("cancelHotkeyRecording", []); recordingHotkey = "" }
    function showPairingCode() { record("showPairingCode", []) }
    function cancelPairingCode() { record("cancelPairingCode", []) }
    function join(host, code) { record("join", [host, code]) }
    function joinAddress(address, code) { record("joinAddress", [address, code]) }
    function unpair() { record("unpair", []) }
}
