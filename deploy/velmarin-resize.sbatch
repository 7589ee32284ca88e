#!/bin/bash
# A Slurm job array that resizes one photo collection on several nodes at once: array
# task K runs shard K of N. The shards together write exactly what one run writes.
# Every node needs velmarin-cli and the shared file system at the same path.
#
#   sbatch deploy/velmarin-resize.sbatch /shared/photos
#
# reads the photos in /shared/photos/in and writes out/, thumbs/ and reports/ beside it.
#
#SBATCH --job-name=velmarin-resize
#SBATCH --array=1-16
#SBATCH --cpus-per-task=8
#SBATCH --mem=2G
#SBATCH --output=velmarin-resize-%A_%a.log
set -euo pipefail
root=${1:?the folder holding in/}
mkdir -p "$root/reports"
exec "${VELMARIN_CLI:-velmarin-cli}" resize "$root/in" "$root/out" --thumbs "$root/thumbs" \
  --recursive --long-edge 2048 --skip-existing --quiet --jobs "${SLURM_CPUS_PER_TASK:-0}" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --json "$root/reports/shard-$SLURM_ARRAY_TASK_ID.json"
