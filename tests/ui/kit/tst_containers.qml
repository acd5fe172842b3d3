import QtQuick
import QtQuick.Layouts
import QtTest
import Twinhollow.Tw

Item {
    id: top
    width: 300
    height: 600

    ColumnLayout {
        id: column
        width: 300
        spacing: 0

        TwSection {
            id: bare
            TwRow { title: "Row" }
        }
        TwSection {
            id: full
            label: "Label"
            help: "A long help text that has to wrap onto a second line inside the three hundred points of the column."
            TwRow {
                id: tallRow
                leading: Rectangle { implicitWidth: 20; implicitHeight: 60 }
            }
        }
        TwSection {
            TwRow {
                id: fixedLeadingRow
                leading: Rectangle { implicitWidth: 40; implicitHeight: 20 }
                trailing: TwButton { id: trailingButton; text: "Grant access" }
            }
        }
        TwDivider { id: divider }
        TwRowDivider { id: rowDivider }
        TwFooter {
            id: footer
            leading: "Studio"
            trailing: TwButton { id: quit; kind: "quiet"; text: "Quit" }
        }
        TwKeycap { id: keycap; text: "⌃⌥⌘ Very long key name" }
        TwPanelHeader { id: header; title: "Twinhollow" }
    }

    TestCase {
        name: "TwContainers"
        when: windowShown

        function test_section_withoutLabelAndHelp_onlyBlock() {
            compare(findChild(bare, "label").visible, false)
            compare(findChild(bare, "help").visible, false)
            compare(bare.height, findChild(bare, "block").height)
        }

        function test_section_withLabelAndHelp_orderedEightApart() {
            const label = findChild(full, "label"), block = findChild(full, "block"), help = findChild(full, "help")
            compare(block.y, label.y + label.height + 8)
            compare(help.y, block.y + block.height + 8)
            verify(help.lineCount >= 2)
        }

        function test_row_shortContent_is44High_tallContentGrows() {
            compare(bare.children[1].height, 44 + 8)       // block: one row plus 4 above and below
            compare(tallRow.height, 60 + 16)
        }

        // Leading content that does not fill the width still leaves the trailing content at
        // the right edge, 16 in.
        function test_row_fixedLeading_trailingAtRightEdge() {
            const p = trailingButton.mapToItem(fixedLeadingRow, 0, 0)
            compare(p.x + trailingButton.width, fixedLeadingRow.width - 16)
        }

        function test_dividers_widths() {
            compare(findChild(divider, "bar").width, column.width + 8)
            compare(findChild(divider, "bar").x, -4)
            compare(rowDivider.width, column.width)
        }

        function test_footer_reachesFourIntoNeighbours() {
            compare(footer.height, quit.height - 8)
        }

        function test_keycap_longText_widensInsteadOfTruncating() {
            verify(keycap.width > 150)
            compare(keycap.height, 22)
        }

        function test_header_statusOnlyWhenGiven() {
            const status = findChild(header, "status"), title = findChild(header, "title")
            compare(status.visible, false)
            header.statusText = "Connected to Studio"
            header.statusKind = "positive"
            compare(status.visible, true)
            tryCompare(status, "y", title.y + title.height + 2)
            verify(Qt.colorEqual(findChild(status, "dot").color, TwColor.positive))
        }
    }
}
