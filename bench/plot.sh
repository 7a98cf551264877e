#!/bin/sh
# plot.sh - draws the comparison's plots from pelk_compare's CSV with gnuplot
# (installed from Debian's gnuplot-nox when missing):
#
#   OUTDIR/perf-buffers.png  random record reads over a store of PAGES pages
#                            as the buffers (SQLite: cached pages) grow
#   OUTDIR/perf-store.png    the same reads with BUFFERS buffers as the store
#                            grows
#   OUTDIR/perf-linestore.png the line-store job (store the text's lines,
#                            then print the ranges) by each system, its two
#                            phases stacked
#
# Usage: bench/plot.sh [CSV] [OUTDIR]   (default pelk_compare.csv, docs)
# PAGES and BUFFERS (environment) name the fixed sizes: 1600 and 16.
set -eu
csv=${1:-pelk_compare.csv}
out=${2:-docs}
pages=${PAGES:-1600}
buffers=${BUFFERS:-16}

[ -r "$csv" ] || { echo "plot.sh: can't read $csv" >&2; exit 1; }
if ! command -v gnuplot >/dev/null 2>&1; then
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y gnuplot-nox >/dev/null || { echo "plot.sh: can't install gnuplot-nox" >&2; exit 1; }
fi
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One data file per system and sweep: "x ns" lines, sorted by x. The array
# and the mapped file have no buffers, so their one point is drawn flat
# across the buffer sweep.
systems="pelk release xms|pelk release swap|pelk debug xms|sqlite|mmap|array"
i=0
echo "$systems" | tr '|' '\n' > "$tmp/systems"
while IFS= read -r sys; do
    i=$((i + 1))
    awk -F, -v s="$sys" -v p="$pages" '$1 == "records" && $2 == "rand-read" && $3 == s && $7 == p { print $6, $9 }' \
        "$csv" | sort -n > "$tmp/b$i"
    if [ "$(wc -l < "$tmp/b$i")" -eq 1 ]; then
        y=$(cut -d' ' -f2 "$tmp/b$i")
        awk -F, -v p="$pages" -v y="$y" '$1 == "records" && $2 == "rand-read" && $7 == p { print $6, y }' \
            "$csv" | sort -n -u > "$tmp/b$i"
    fi
    awk -F, -v s="$sys" -v b="$buffers" '$1 == "records" && $2 == "rand-read" && $3 == s && $6 == b { print $7, $9 }' \
        "$csv" | sort -n > "$tmp/s$i"
done < "$tmp/systems"

# The line-store job: "system store-ms print-ms" lines, in the order the
# comparison lists them.
awk -F, '$1 == "lines" && $2 == "lines-store" { st[$3] = $9 * $8 / 1e6; order[++n] = $3 }
         $1 == "lines" && $2 == "lines-print" { pr[$3] = $9 * $8 / 1e6 }
         END { for (i = 1; i <= n; i++) if (order[i] in pr) printf "\"%s\" %.3f %.3f\n", order[i], st[order[i]], pr[order[i]] }' \
    "$csv" > "$tmp/job"

plot_cmd() { # data prefix
    j=0
    sep=
    printf 'plot '
    while IFS= read -r sys; do
        j=$((j + 1))
        [ -s "$tmp/$1$j" ] || continue
        printf '%s"%s" using 1:2 with linespoints title "%s"' "$sep" "$tmp/$1$j" "$sys"
        sep=', '
    done < "$tmp/systems"
    printf '\n'
}

gnuplot <<GP
set terminal pngcairo size 900,560 font ",10"
set logscale xy
set grid
set key outside right
set ylabel "time per read (ns)"
set output "$out/perf-buffers.png"
set title "random 64-byte record reads, store of $pages pages of 4096 bytes"
set xlabel "page buffers (sqlite: cached pages)"
$(plot_cmd b)
set output "$out/perf-store.png"
set title "random 64-byte record reads, $buffers page buffers"
set xlabel "store size (pages of 4096 bytes)"
$(plot_cmd s)
GP
if [ -s "$tmp/job" ]; then
    gnuplot <<GP
set terminal pngcairo size 900,560 font ",10"
set output "$out/perf-linestore.png"
set title "the line-store job: store the text's lines, then print the ranges"
set ylabel "time (ms)"
set grid ytics
set style data histograms
set style histogram rowstacked
set style fill solid 0.8 border -1
set boxwidth 0.7
set xtics rotate by -30 left
set key inside left top
plot "$tmp/job" using 2:xtic(1) title "store", "" using 3 title "print"
GP
fi
echo "plots: $out/perf-buffers.png $out/perf-store.png $out/perf-linestore.png"
