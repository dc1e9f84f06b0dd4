# Shared by the stand-in commands of a device root; sourced with ZQ_ROOT set.
ZQ_LOG=$ZQ_ROOT/var/log/commands.log
zq_sq="'"

# zq_quote TEXT: sets zq_q to TEXT quoted so that the shell reads it back whole.
zq_quote() {
    case $1 in
    '') zq_q="''" ;;
    *[!A-Za-z0-9_./:=@%+,-]*)
        zq_q= zq_rest=$1
        while :; do
            case $zq_rest in
            *"$zq_sq"*)
                zq_q=$zq_q${zq_rest%%"$zq_sq"*}"'\\''"
                zq_rest=${zq_rest#*"$zq_sq"} ;;
            *)
                zq_q=$zq_q$zq_rest
                break ;;
            esac
        done
        zq_q="'$zq_q'" ;;
    *) zq_q=$1 ;;
    esac
}

# zq_record NAME ARGS...: one line per call in the root's command log.
zq_record() {
    zq_line=$1
    shift
    for zq_a in "$@"; do
        zq_quote "$zq_a"
        zq_line="$zq_line $zq_q"
    done
    printf '%s\n' "$zq_line" >> "$ZQ_LOG"
}

# zq_machine_uci: sets zq_leak to what OpenWrt's uci would read of the machine beside the
# root: its /tmp/.uci (staged changes every context reads, in any form, a dangling link
# too), else the first package of its /var/run/uci (override packages read and committed
# in place of etc/config's); empty when the machine has neither. zqroot's
# machine_uci_folder() is the same test for C++.
zq_machine_uci() {
    zq_leak=
    if [ -e /tmp/.uci ] || [ -L /tmp/.uci ]; then
        zq_leak=/tmp/.uci
        return
    fi
    for zq_p in /var/run/uci/*; do
        if [ -e "$zq_p" ] || [ -L "$zq_p" ]; then
            zq_leak=$zq_p
            return
        fi
    done
}
