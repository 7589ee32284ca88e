#!/bin/bash
# A Slurm job array that resizes one photo collection on several nodes at once: array
# task K runs shard K of N. The shards together write exactly what one run writes.
# Every node needs velmarin-cli and the shared file system at the same path.
#
#   sbatch deploy/velmarin-resize.sbatch /shared/photos
#
# reads the photos in /shared/photos/in and writes out/, thumbs/ and reports/ beside it.
# VELMARIN_CLI names the program where it is not on PATH (sbatch passes the environment).
#
# Memory: each task runs one worker per CPU (--jobs), and
#   --mem = workers x peak per worker + margin.
# A worker's peak is about 3.7 bytes per pixel of the largest photo, which is decoded
# whole: 90 MB for 16-megapixel camera photos, 360 MB at 96 megapixels, 730 MB at 200
# megapixels (bench/memory.sh). The figures below take 200-megapixel photos and a margin
# of 1 GB for the process's own share, the kernel's buffers of the files it writes and
# the batch shell: 8 x 730 MB + 1 GB, rounded up to 7G. That is under 1 GB per CPU, below
# what cluster nodes usually have per core, so the cores bound a task and 8 per task
# leaves a 32- or 64-core node room for several. Change --cpus-per-task and --mem
# together (for photos of at most 50 megapixels a worker needs about 220 MB).
#
#SBATCH --job-name=velmarin-resize
#SBATCH --array=1-16
#SBATCH --cpus-per-task=8
#SBATCH --mem=7G
#SBATCH --output=velmarin-resize-%A_%a.log
set -euo pipefail
root=${1:?the folder holding in/}
mkdir -p "$root/reports"
exec "${VELMARIN_CLI:-velmarin-cli}" resize "$root/in" "$root/out" --thumbs "$root/thumbs" \
  --recursive --long-edge 2048 --skip-existing --quiet --jobs "${SLURM_CPUS_PER_TASK:-0}" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --json "$root/reports/shard-$SLURM_ARRAY_TASK_ID.json"
