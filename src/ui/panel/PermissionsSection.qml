import QtQuick
import QtQuick.Layouts
import Twinhollow.Tw

TwSection {
    id: root

    required property QtObject appState

    // The panel is built afresh on every opening, so this runs once per opening.
    Component.onCompleted: appState.refreshPermissions()

    PermissionRow {
        objectName: "accessibilityRow"
        title: qsTr("Accessibility")
        granted: root.appState.hasAccessibility
        onAction: root.appState.requestAccessibility()
    }
    TwRowDivider {}
    PermissionRow {
        objectName: "inputMonitoringRow"
        title: qsTr("Input Monitoring")
        granted: root.appState.hasInputMonitoring
        onAction: root.appState.requestInputMonitoring()
    }
}
