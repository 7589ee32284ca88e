#!/bin/sh
# A Nautilus script: opens Velmarin with the photos selected in the file manager (or,
# for one folder, with that folder as the input folder). Nautilus runs its scripts in
# the folder shown and passes the selection as arguments. Scripts live in the user's
# home, so link this one there under the name the menu should show:
#   ln -s /usr/share/velmarin/nautilus-scripts/resize-with-velmarin \
#     ~/.local/share/nautilus/scripts/"Resize photos with Velmarin"
exec velmarin "$@"
