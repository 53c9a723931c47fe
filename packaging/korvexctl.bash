# bash completion for korvexctl: commands, their words, options, and COMn for --port.
_korvexctl() {
    local cur prev words cword
    _init_completion -n = || return

    case $prev in
        --port)
            COMPREPLY=($(compgen -W "$(printf 'COM%d ' {1..24})" -- "$cur"))
            compopt -o filenames 2>/dev/null
            COMPREPLY+=($(compgen -f -- "$cur"))
            return
            ;;
        --timeout)
            return
            ;;
    esac
    if [[ $cur == --port=* ]]; then
        COMPREPLY=($(compgen -W "$(printf 'COM%d ' {1..24})" -- "${cur#--port=}"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--port --timeout --json --verbose --decode --help --version' -- "$cur"))
        return
    fi

    # The command's words so far, without options and their values.
    local i command=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | --timeout) ((i++)) ;;
            -*) ;;
            *) command+=("${words[i]}") ;;
        esac
    done
    case ${#command[@]} in
        0) COMPREPLY=($(compgen -W 'ports routes route edid' -- "$cur")) ;;
        1)
            case ${command[0]} in
                edid) COMPREPLY=($(compgen -W 'show save apply default cta' -- "$cur")) ;;
                route) COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur")) ;;
            esac
            ;;
        *)
            case ${command[0]} in
                route) COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur")) ;;
                edid)
                    if ((${#command[@]} == 2)); then
                        COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur"))
                        [[ ${command[1]} == cta ]] && _filedir json
                    elif ((${#command[@]} == 3)) && [[ ${command[1]} == @(save|apply) ]]; then
                        _filedir json
                    fi
                    ;;
            esac
            ;;
    esac
} && complete -F _korvexctl korvexctl
