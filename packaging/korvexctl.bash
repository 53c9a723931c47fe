# bash completion for korvexctl: commands, their words, options, and COMn for --port. It uses
# the bash-completion package where that is loaded and works in a plain bash without it.

# Settings files: JSON files and folders. Displays' EDIDs (edid match, edid apply) have no
# one suffix: any file.
_korvexctl_json_files() {
    if declare -F _filedir >/dev/null; then
        _filedir json
        return
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY+=($(compgen -d -- "$cur") $(compgen -f -X '!*.json' -- "$cur"))
}

_korvexctl() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n = || return
    else
        # A plain bash splits "--port=COM2" into "--port", "=" and "COM2"; joined again, the
        # words are those that "_init_completion -n =" gives.
        words=() cword=0
        local i
        for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
            if ((i > 0)) && [[ ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]]; then
                words[-1]+=${COMP_WORDS[i]}
            else
                words+=("${COMP_WORDS[i]}")
            fi
            ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
        done
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi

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
        -o | --output)
            _korvexctl_json_files
            return
            ;;
        --bin)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == --port=* ]]; then
        COMPREPLY=($(compgen -W "$(printf 'COM%d ' {1..24})" -- "${cur#--port=}"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--port --timeout --json -v --verbose --decode --bin -o --output -h --help --version' -- "$cur"))
        return
    fi

    # The command's words so far, without options and their values.
    local i command=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --port | --timeout | -o | --output | --bin) ((i++)) ;;
            -*) ;;
            *) command+=("${words[i]}") ;;
        esac
    done
    case ${#command[@]} in
        0) COMPREPLY=($(compgen -W 'ports routes route edid' -- "$cur")) ;;
        1)
            case ${command[0]} in
                edid) COMPREPLY=($(compgen -W 'show save apply default cta match displays' -- "$cur")) ;;
                route) COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur")) ;;
            esac
            ;;
        *)
            case ${command[0]} in
                route) COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur")) ;;
                edid)
                    if [[ ${command[1]} == match ]]; then
                        compopt -o filenames 2>/dev/null
                        COMPREPLY=($(compgen -f -- "$cur"))
                    elif ((${#command[@]} == 2)); then
                        COMPREPLY=($(compgen -W '1 2 3 4' -- "$cur"))
                        [[ ${command[1]} == cta ]] && _korvexctl_json_files
                    elif ((${#command[@]} == 3)) && [[ ${command[1]} == save ]]; then
                        _korvexctl_json_files
                    elif ((${#command[@]} == 3)) && [[ ${command[1]} == apply ]]; then
                        compopt -o filenames 2>/dev/null
                        COMPREPLY=($(compgen -f -- "$cur"))
                    fi
                    ;;
            esac
            ;;
    esac
} && complete -F _korvexctl korvexctl
