<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>ControlSection</name>
    <message>
        <source>Other Mac</source>
        <translation>Anderer Mac</translation>
    </message>
    <message>
        <source>Each Mac uses its own keyboard and mouse.</source>
        <translation>Jeder Mac verwendet seine eigene Tastatur und Maus.</translation>
    </message>
    <message>
        <source>Working on this Mac, using %1&apos;s keyboard and mouse too.</source>
        <translation>Sie arbeiten an diesem Mac, auch mit Tastatur und Maus von %1.</translation>
    </message>
    <message>
        <source>Working on %1, using this Mac&apos;s keyboard and mouse.</source>
        <translation>Sie arbeiten an %1, mit Tastatur und Maus dieses Macs.</translation>
    </message>
    <message>
        <source>Keyboard and mouse</source>
        <translation>Tastatur und Maus</translation>
    </message>
    <message>
        <source>Separate</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>This Mac</source>
        <translation>Dieser Mac</translation>
    </message>
    <message>
        <source>Shortcuts work on either Mac and always apply from that Mac&apos;s point of view.</source>
        <translation>Tastenkürzel funktionieren auf beiden Macs und gelten immer aus der Sicht des Macs, auf dem sie gedrückt werden.</translation>
    </message>
    <message>
        <source>Launch at login</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Show notifications</source>
        <translation>Benachrichtigungen anzeigen</translation>
    </message>
    <message>
        <source>Share clipboard</source>
        <translation>Zwischenablage teilen</translation>
    </message>
    <message>
        <source>Clipboard sharing is unavailable on this desktop.</source>
        <translation>Das Teilen der Zwischenablage ist auf diesem Desktop nicht verfügbar.</translation>
    </message>
    <message>
        <source>Switch at screen edge</source>
        <translation>Am Bildschirmrand wechseln</translation>
    </message>
    <message>
        <source>Left</source>
        <translation>Links</translation>
    </message>
    <message>
        <source>Above</source>
        <translation>Oben</translation>
    </message>
    <message>
        <source>Below</source>
        <translation>Unten</translation>
    </message>
    <message>
        <source>Right</source>
        <translation>Rechts</translation>
    </message>
    <message>
        <source>Paired with %1</source>
        <translation>Gekoppelt mit %1</translation>
    </message>
    <message>
        <source>Unpair…</source>
        <translation>Entkoppeln …</translation>
    </message>
    <message>
        <source>Remove pairing from both Macs?</source>
        <translation>Kopplung auf beiden Macs aufheben?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Unpair</source>
        <translation>Entkoppeln</translation>
    </message>
    <message>
        <source>Share selected text</source>
        <translation>Markierten Text teilen</translation>
    </message>
</context>
<context>
    <name>HotkeyRow</name>
    <message>
        <source>Go to other Mac</source>
        <translation>Zum anderen Mac</translation>
    </message>
    <message>
        <source>Go to this Mac</source>
        <translation>Zu diesem Mac</translation>
    </message>
    <message>
        <source>Separate</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Press a combination…</source>
        <translation>Tastenkombination drücken …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <source>In the desktop&apos;s settings, bind a shortcut to:</source>
        <translation>In den Desktop-Einstellungen ein Tastenkürzel anlegen für:</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
</context>
<context>
    <name>MenuContentView</name>
    <message>
        <source>Accessibility access is required</source>
        <translation>Zugriff auf Bedienungshilfen erforderlich</translation>
    </message>
    <message>
        <source>Discovery is not running.</source>
        <translation>Die Netzwerkerkennung läuft nicht.</translation>
    </message>
    <message>
        <source>Not paired</source>
        <translation>Nicht gekoppelt</translation>
    </message>
    <message>
        <source>Looking for %1 on the network…</source>
        <translation>Suche nach %1 im Netzwerk …</translation>
    </message>
    <message>
        <source>Connecting to %1…</source>
        <translation>Verbindung mit %1 wird hergestellt …</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation>Verbunden mit %1</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Waiting for the keyring to be unlocked…</source>
        <translation>Warten, bis der Schlüsselbund entsperrt ist …</translation>
    </message>
</context>
<context>
    <name>PairingSection</name>
    <message>
        <source>Pair with your other Mac once. After that, either Mac can control the other.</source>
        <translation>Koppeln Sie Ihren anderen Mac einmalig. Danach kann jeder der beiden Macs den anderen steuern.</translation>
    </message>
    <message>
        <source>Show a code on this Mac</source>
        <translation>Code auf diesem Mac anzeigen</translation>
    </message>
    <message>
        <source>Enter this code on the other Mac under “Enter the other Mac&apos;s code”.</source>
        <translation>Geben Sie diesen Code auf dem anderen Mac unter „Code des anderen Macs eingeben“ ein.</translation>
    </message>
    <message>
        <source>Discovery is not running.</source>
        <translation>Die Netzwerkerkennung läuft nicht.</translation>
    </message>
    <message>
        <source>Show pairing code</source>
        <translation>Kopplungscode anzeigen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Or enter this Mac&apos;s address: %2 (port %1)</source>
        <extracomment>%1 is the port, %2 the addresses</extracomment>
        <translation>Oder geben Sie die Adresse dieses Macs ein: %2 (Port %1)</translation>
    </message>
    <message>
        <source>Enter the other Mac&apos;s code</source>
        <translation>Code des anderen Macs eingeben</translation>
    </message>
    <message>
        <source>Click “Show pairing code” on the other Mac.</source>
        <translation>Klicken Sie auf dem anderen Mac auf „Kopplungscode anzeigen“.</translation>
    </message>
    <message>
        <source>Found: %1</source>
        <translation>Gefunden: %1</translation>
    </message>
    <message>
        <source>Mac</source>
        <translation>Mac</translation>
    </message>
    <message>
        <source>Or address</source>
        <translation>Oder Adresse</translation>
    </message>
    <message>
        <source>Other Mac&apos;s address</source>
        <translation>Adresse des anderen Macs</translation>
    </message>
    <message>
        <source>name, 192.168.1.20 or fe80::1%eth0</source>
        <translation>Name oder 192.168.1.20</translation>
    </message>
    <message>
        <source>Other Mac&apos;s code</source>
        <translation>Code des anderen Macs</translation>
    </message>
    <message>
        <source>Pairing…</source>
        <translation>Koppeln …</translation>
    </message>
    <message>
        <source>Pair</source>
        <translation>Koppeln</translation>
    </message>
</context>
<context>
    <name>PermissionRow</name>
    <message>
        <source>Granted</source>
        <translation>Erteilt</translation>
    </message>
    <message>
        <source>Not granted</source>
        <translation>Nicht erteilt</translation>
    </message>
    <message>
        <source>Grant access</source>
        <translation>Zugriff erteilen</translation>
    </message>
</context>
<context>
    <name>PermissionsSection</name>
    <message>
        <source>Accessibility</source>
        <translation>Bedienungshilfen</translation>
    </message>
    <message>
        <source>Input Monitoring</source>
        <translation>Eingabeüberwachung</translation>
    </message>
</context>
<context>
    <name>tw::AppState</name>
    <message>
        <source>Grant Accessibility access to control the other Mac.</source>
        <translation>Erteilen Sie den Zugriff auf Bedienungshilfen, um den anderen Mac zu steuern.</translation>
    </message>
    <message>
        <source>A password field is active on this Mac (Secure Input). Close it first.</source>
        <translation>Auf diesem Mac ist ein Passwortfeld aktiv (sichere Eingabe). Schließen Sie es zuerst.</translation>
    </message>
    <message>
        <source>Control returned to this Mac because Secure Input was turned on.</source>
        <translation>Die Steuerung ist zu diesem Mac zurückgekehrt, weil die sichere Eingabe eingeschaltet wurde.</translation>
    </message>
    <message>
        <source>Could not change launch at login: </source>
        <translation>„Beim Anmelden starten“ konnte nicht geändert werden: </translation>
    </message>
    <message>
        <source> is already used by another shortcut.</source>
        <translation> wird bereits von einem anderen Tastenkürzel verwendet.</translation>
    </message>
    <message>
        <source> is already used by another program.</source>
        <translation> wird bereits von einem anderen Programm verwendet.</translation>
    </message>
    <message>
        <source>Could not start pairing: </source>
        <translation>Die Kopplung konnte nicht gestartet werden: </translation>
    </message>
    <message>
        <source>The code must be 6 characters (uppercase letters and digits).</source>
        <translation>Der Code muss aus 6 Zeichen bestehen (Großbuchstaben und Ziffern).</translation>
    </message>
    <message>
        <source>Pairing was rejected: the code may be wrong or expired.</source>
        <translation>Die Kopplung wurde abgelehnt: Der Code ist vielleicht falsch oder abgelaufen.</translation>
    </message>
    <message>
        <source>The other Mac did not respond.</source>
        <translation>Der andere Mac hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>Pairing could not be completed.</source>
        <translation>Die Kopplung konnte nicht abgeschlossen werden.</translation>
    </message>
    <message>
        <source>Pairing was stopped after too many wrong codes.</source>
        <translation>Die Kopplung wurde nach zu vielen falschen Codes abgebrochen.</translation>
    </message>
    <message>
        <source>Could not store the pairing: </source>
        <translation>Die Kopplung konnte nicht gespeichert werden: </translation>
    </message>
    <message>
        <source>Enter a host name or an IP address, with an optional :port.</source>
        <translation>Geben Sie einen Hostnamen oder eine IP-Adresse ein, wahlweise mit :Port.</translation>
    </message>
    <message>
        <source>The port must be a number from 1 to 65535.</source>
        <translation>Der Port muss eine Zahl von 1 bis 65535 sein.</translation>
    </message>
    <message>
        <source>Add this Mac&apos;s interface to a link-local address, as in fe80::1%eth0.</source>
        <translation>Ergänzen Sie die link-lokale Adresse um die Schnittstelle dieses Macs, etwa fe80::1%eth0.</translation>
    </message>
    <message>
        <source>%1 was not found.</source>
        <translation>%1 wurde nicht gefunden.</translation>
    </message>
    <message>
        <source>%1 refused the connection: is a code shown there?</source>
        <translation>%1 hat die Verbindung abgelehnt: Wird dort ein Code angezeigt?</translation>
    </message>
    <message>
        <source>%1 cannot be reached.</source>
        <translation>%1 ist nicht erreichbar.</translation>
    </message>
    <message>
        <source>%1 did not respond.</source>
        <translation>%1 hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>Edge switching is not available on this desktop.</source>
        <translation>Das Wechseln am Bildschirmrand ist auf diesem Desktop nicht verfügbar.</translation>
    </message>
    <message>
        <source>The other Mac does not support edge switching.</source>
        <translation>Der andere Mac unterstützt das Wechseln am Bildschirmrand nicht.</translation>
    </message>
</context>
<context>
    <name>tw::ClipboardSync</name>
    <message>
        <source>The clipboard is too large to share (16 MB at most).</source>
        <translation>Die Zwischenablage ist zu groß zum Teilen (höchstens 16 MB).</translation>
    </message>
    <message>
        <source>The clipboard holds a type that cannot be shared.</source>
        <translation>Die Zwischenablage enthält einen Typ, der nicht geteilt werden kann.</translation>
    </message>
</context>
<context>
    <name>tw::DesktopShortcuts</name>
    <message>
        <source>Go to other Mac</source>
        <translation>Zum anderen Mac</translation>
    </message>
    <message>
        <source>Go to this Mac</source>
        <translation>Zu diesem Mac</translation>
    </message>
    <message>
        <source>Separate</source>
        <translation>Getrennt</translation>
    </message>
</context>
<context>
    <name>tw::Notifications</name>
    <message>
        <source>Paired with %1</source>
        <translation>Gekoppelt mit %1</translation>
    </message>
    <message>
        <source>Twinhollow now opens at login. You can change this in the panel.</source>
        <translation>Twinhollow startet jetzt beim Anmelden. Sie können das im Bedienfeld ändern.</translation>
    </message>
    <message>
        <source>Pairing failed</source>
        <translation>Kopplung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Connection to %1 lost</source>
        <translation>Verbindung mit %1 verloren</translation>
    </message>
    <message>
        <source>Trying to reconnect.</source>
        <translation>Es wird versucht, die Verbindung wiederherzustellen.</translation>
    </message>
    <message>
        <source>Connected to %1 again</source>
        <translation>Wieder verbunden mit %1</translation>
    </message>
</context>
<context>
    <name>tw::PanelLoader</name>
    <message>
        <source>the panel cannot be loaded from %1: %2</source>
        <translation>das Bedienfeld kann nicht aus %1 geladen werden: %2</translation>
    </message>
</context>
<context>
    <name>tw::Program</name>
    <message>
        <source>needs an X11 or Wayland session (DISPLAY and WAYLAND_DISPLAY are not set).</source>
        <translation>benötigt eine X11- oder Wayland-Sitzung (DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt).</translation>
    </message>
    <message>
        <source>needs an X11 or Wayland session (cannot open display %1).</source>
        <translation>benötigt eine X11- oder Wayland-Sitzung (Display %1 lässt sich nicht öffnen).</translation>
    </message>
</context>
<context>
    <name>tw::ProgramFlags</name>
    <message>
        <source>Usage: twinhollow [--no-tray] [--verbose]

Shares one keyboard and mouse between two paired computers. Runs as a tray icon whose
panel pairs, switches and shows the link; one program per user session. Starting it
again opens the running program&apos;s panel.

Options:
  --no-tray      run without the tray icon (as a user service); drive it with
                 twinhollowctl
  --verbose      also log debug lines (to standard error, the journal under
                 the user service)
  -h, --help     this text
  --version      the version
</source>
        <translation>Aufruf: twinhollow [--no-tray] [--verbose]

Teilt eine Tastatur und eine Maus zwischen zwei gekoppelten Computern. Läuft als Symbol im
Infobereich, dessen Bedienfeld koppelt, umschaltet und die Verbindung zeigt; ein Programm
pro Benutzersitzung. Ein erneuter Start öffnet das Bedienfeld des laufenden Programms.

Optionen:
  --no-tray      ohne Symbol im Infobereich laufen (als Benutzerdienst); gesteuert
                 mit twinhollowctl
  --verbose      auch Debug-Zeilen protokollieren (auf die Standardfehlerausgabe,
                 unter dem Benutzerdienst ins Journal)
  -h, --help     dieser Text
  --version      die Version
</translation>
    </message>
</context>
<context>
    <name>tw::SecretServiceKeychain</name>
    <message>
        <source>The Secret Service did not answer in time</source>
        <translation>Der Secret Service hat nicht rechtzeitig geantwortet</translation>
    </message>
    <message>
        <source>The Secret Service refused to store the item</source>
        <translation>Der Secret Service hat das Speichern abgelehnt</translation>
    </message>
</context>
<context>
    <name>tw::SessionEventServices</name>
    <message>
        <source>no Wayland compositor to share the keyboard and mouse of.</source>
        <translation>kein Wayland-Compositor, dessen Tastatur und Maus sich teilen ließen.</translation>
    </message>
    <message>
        <source>no X display to share the keyboard and mouse of.</source>
        <translation>kein X-Display, dessen Tastatur und Maus sich teilen ließen.</translation>
    </message>
</context>
<context>
    <name>tw::TrayIcon</name>
    <message>
        <source>Twinhollow: separate</source>
        <translation>Twinhollow: getrennt</translation>
    </message>
    <message>
        <source>Twinhollow: this Mac</source>
        <translation>Twinhollow: dieser Mac</translation>
    </message>
    <message>
        <source>Twinhollow: other Mac</source>
        <translation>Twinhollow: anderer Mac</translation>
    </message>
</context>
<context>
    <name>tw::TrayShell</name>
    <message>
        <source>Open panel</source>
        <translation>Bedienfeld öffnen</translation>
    </message>
    <message>
        <source>Separate</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>This Mac</source>
        <translation>Dieser Mac</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>no system tray to show the icon in; the panel opens as a window.</source>
        <translation>kein Infobereich für das Symbol vorhanden; das Bedienfeld öffnet sich als Fenster.</translation>
    </message>
    <message>
        <source>Other Mac</source>
        <translation>Anderer Mac</translation>
    </message>
</context>
<context>
    <name>tw::XdgAutostartLoginItem</name>
    <message>
        <source>The program&apos;s own path is unknown.</source>
        <translation>Der Pfad des Programms ist unbekannt.</translation>
    </message>
    <message>
        <source>The folder %1 could not be created.</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden.</translation>
    </message>
</context>
</TS>
