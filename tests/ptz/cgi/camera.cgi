#!/bin/sh
# Answers like a PTZ camera's CGI paths, and records each request it ran for as one line:
# the user that logged in, then the script path and the query string exactly as they arrived.
printf '%s %s?%s\n' "$REMOTE_USER" "$SCRIPT_NAME" "$QUERY_STRING" >> "$DOCUMENT_ROOT/../requests.log"
printf 'Content-Type: text/plain\r\n\r\n'
case "$SCRIPT_NAME" in
*/getparam.cgi)
    case "$QUERY_STRING" in
    camctrl_c0_cameraid) printf "camctrl_c0_cameraid='7'\r\n" ;;
    camctrl_c0_isptz) printf "camctrl_c0_isptz='1'\r\n" ;;
    camctrl_c0_preset)
        printf "camctrl_c0_preset_i0_name='Home'\r\ncamctrl_c0_preset_i1_name=''\r\n"
        printf "camctrl_c0_preset_i2_name='Gate 2'\r\ncamctrl_c0_preset_i3_name=''\r\n" ;;
    esac ;;
esac
