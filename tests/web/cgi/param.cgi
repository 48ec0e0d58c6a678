#!/bin/sh
# Answers like a camera's getparam.cgi, and tells how it was reached.
printf 'Content-Type: text/plain\r\n\r\n'
printf "videoin_c0_s0_codectype='h264'\r\nvideoin_c0_s0_resolution='1280x720'\r\n"
printf "query='%s'\r\nhttps='%s'\r\nuser='%s'\r\n" "$QUERY_STRING" "$HTTPS" "$REMOTE_USER"
