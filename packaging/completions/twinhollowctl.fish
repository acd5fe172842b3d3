# fish completion for twinhollowctl

set -l commands status hosts pair mode unpair login notifications clipboard edge shortcut panel watch

complete -c twinhollowctl -f
complete -c twinhollowctl -l json -d 'Output for scripts: one JSON object per line'
complete -c twinhollowctl -l no-wait -d 'Return once the request is made'
complete -c twinhollowctl -l timeout -x -d 'Bound of a wait, in seconds'
complete -c twinhollowctl -s h -l help -d 'Show the commands'
complete -c twinhollowctl -l version -d 'Show the version'

complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a status -d 'Peer, link state, mode, notices, permissions, shortcuts'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a hosts -d 'Pairing hosts on the network'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a pair -d 'Show, join or cancel a pairing code'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a mode -d 'Separate, this or other'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a unpair -d 'Forget the pairing on both computers'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a login -d 'Launch at login'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a notifications -d 'Desktop notifications of pairing and the link'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a clipboard -d 'Clipboard sharing with the other computer'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a edge -d 'Switching at the screen edge'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a shortcut -d 'Record or cancel a shortcut'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a panel -d 'Open the panel of the tray icon'
complete -c twinhollowctl -n "not __fish_seen_subcommand_from $commands" -a watch -d 'Print each change as it happens'

complete -c twinhollowctl -n "__fish_seen_subcommand_from pair; and not __fish_seen_subcommand_from show join cancel" -a 'show join cancel'
complete -c twinhollowctl -n "__fish_seen_subcommand_from join" -a "(twinhollowctl hosts 2>/dev/null | string split -f2 \t)"
complete -c twinhollowctl -n "__fish_seen_subcommand_from mode; and not __fish_seen_subcommand_from separate this other" -a 'separate this other'
complete -c twinhollowctl -n "__fish_seen_subcommand_from login notifications; and not __fish_seen_subcommand_from on off" -a 'on off'
complete -c twinhollowctl -n "__fish_seen_subcommand_from clipboard; and not __fish_seen_subcommand_from on off primary" -a 'on off primary'
complete -c twinhollowctl -n "__fish_seen_subcommand_from primary; and not __fish_seen_subcommand_from on off" -a 'on off'
complete -c twinhollowctl -n "__fish_seen_subcommand_from edge; and not __fish_seen_subcommand_from on off left right above below" -a 'on off left right above below'
complete -c twinhollowctl -n "__fish_seen_subcommand_from shortcut; and not __fish_seen_subcommand_from record cancel" -a 'record cancel'
complete -c twinhollowctl -n "__fish_seen_subcommand_from record; and not __fish_seen_subcommand_from otherMac thisMac separate" -a 'otherMac thisMac separate'
