#!/usr/bin/env bash
# The rooms stand on one another: a room's code includes its own headers and those of
# the rooms beneath it, never one above, so that a lower room builds and is tested
# without the rooms that use it. Prints each include that breaks this and fails.
# The tests and tools may include any room.
cd "$(dirname "$0")/.." || exit 1

# room: the rooms its code may include besides its own.
declare -A may=(
    [protocol]=""
    [record]="protocol"
    [config]="protocol"
    [serial]="config protocol"
    [control]="serial config record protocol"
    [modbus]="control serial config record protocol"
    [mqtt]="control serial config record protocol"
    [plot]="record protocol"
    [web]="control serial config record protocol"
    [ui/framework]=""
    [ui]="ui/framework res control serial config record protocol"
    [cli]="mqtt modbus plot web control serial config record protocol"
)

# The room a header belongs to: its folder, or ui/framework for that one.
room_of() {
    case $1 in
        ui/framework/*) echo ui/framework ;;
        */*) echo "${1%%/*}" ;;
        *) echo . ;;  # version.h and the build's own headers
    esac
}

broken=0
for room in "${!may[@]}"; do
    allowed=" $room ${may[$room]} . "
    while IFS=: read -r file line header; do
        # ui's own rooms: ui/framework is a room of its own beneath ui.
        [ "$room" = ui ] && [[ $file == ui/framework/* ]] && continue
        target=$(room_of "$header")
        if [[ $allowed != *" $target "* ]]; then
            echo "$file:$line: $room includes $header, of $target above it"
            broken=1
        fi
    done < <(git ls-files "$room/*.cpp" "$room/*.h" |
                 xargs -r grep -nHoE '^#include "[^"]+"' |
                 sed -E 's/#include "([^"]+)"/\1/')
done
exit $broken
