# bash completion for twinhollowctl

_twinhollowctl() {
    local cur prev words cword
    _init_completion || return

    local options='--json --no-wait --timeout --help --version'
    if [[ $prev == --timeout ]]; then
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The command and its arguments, without the options and the value of --timeout.
    local args=() i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --timeout) ((i++)) ;;
            -*) ;;
            *) args+=("${words[i]}") ;;
        esac
    done

    case ${#args[@]} in
        0)
            COMPREPLY=($(compgen -W 'status hosts pair mode unpair login notifications clipboard edge shortcut panel watch' \
                -- "$cur"))
            ;;
        1)
            case ${args[0]} in
                pair) COMPREPLY=($(compgen -W 'show join cancel' -- "$cur")) ;;
                mode) COMPREPLY=($(compgen -W 'separate this other' -- "$cur")) ;;
                login | notifications) COMPREPLY=($(compgen -W 'on off' -- "$cur")) ;;
                clipboard) COMPREPLY=($(compgen -W 'on off primary' -- "$cur")) ;;
                edge) COMPREPLY=($(compgen -W 'on off left right above below' -- "$cur")) ;;
                shortcut) COMPREPLY=($(compgen -W 'record cancel' -- "$cur")) ;;
            esac
            ;;
        2)
            case "${args[0]} ${args[1]}" in
                'shortcut record')
                    COMPREPLY=($(compgen -W 'otherMac thisMac separate' -- "$cur"))
                    ;;
                'clipboard primary')
                    COMPREPLY=($(compgen -W 'on off' -- "$cur"))
                    ;;
                'pair join')
                    # The ids of the listed hosts: names may hold spaces, ids do not.
                    local ids
                    ids=$(twinhollowctl hosts 2>/dev/null | cut -s -f2)
                    COMPREPLY=($(compgen -W "$ids" -- "$cur"))
                    ;;
            esac
            ;;
    esac
}
complete -F _twinhollowctl twinhollowctl
