#!/usr/bin/env bash
# make-fuzz-seeds.sh DIR
#
# Writes small seed corpora for orlent-whisper's libFuzzer harnesses into
# DIR/<harness>/: short tones in every container and codec layout the loader
# reads, response files that touch every kind of option, and transcript
# inputs with the characters that quoting must survive. Same inputs, same
# files.
set -euo pipefail
dir=${1:?usage: make-fuzz-seeds.sh DIR}
mkdir -p "$dir"/{audio_wav,audio_mp3,audio_flac,audio_vorbis,audio_opus,command_line,transcript}
cd "$dir"

tone=$(mktemp --suffix=.wav)
trap 'rm -f "$tone"' EXIT
sox -q -D -n -r 16000 -c 1 -b 16 "$tone" synth 0.15 sine 440

sox -q -D "$tone" audio_wav/s16-16k-mono.wav
sox -q -D "$tone" -b 8 -e unsigned-integer audio_wav/u8.wav
sox -q -D "$tone" -r 44100 -c 2 audio_wav/s16-44k-stereo.wav
sox -q -D "$tone" -e floating-point -b 32 audio_wav/f32.wav
sox -q -D "$tone" -e a-law audio_wav/alaw.wav
sox -q -D "$tone" -e ima-adpcm audio_wav/ima-adpcm.wav
sox -q -D "$tone" -e ms-adpcm audio_wav/ms-adpcm.wav
sox -q -D "$tone" audio_wav/tone.aiff
sox -q -D "$tone" -b 24 -c 3 audio_wav/s24-3ch.wav

ff() { ffmpeg -nostdin -loglevel error -y -bitexact "$@"; }
ff -i "$tone" -c:a libmp3lame -b:a 32k audio_mp3/cbr.mp3
ff -i "$tone" -c:a libmp3lame -q:a 9 -ac 2 audio_mp3/vbr-stereo.mp3
ff -i "$tone" -c:a flac audio_flac/mono.flac
ff -i "$tone" -c:a flac -ac 2 -ar 44100 -sample_fmt s32 audio_flac/stereo-24.flac
ff -i "$tone" -c:a libvorbis -q:a 0 audio_vorbis/mono.ogg
ff -i "$tone" -c:a libvorbis -q:a 0 -ac 2 -ar 22050 audio_vorbis/stereo.ogg
ff -i "$tone" -c:a libopus -b:a 16k audio_opus/mono.opus
ff -i "$tone" -c:a libopus -b:a 24k -ac 2 audio_opus/stereo.opus

# Response files: one argument a line.
printf '%s\n' -m model.bin -t 2 -p 1 -ot 100 -on 1 -d 500 -mc 10 -ml 16 -sow -bo 3 -bs 2 -ac 0 \
  -wt 0.5 -et 2.4 -lpt -1 -nth 0.6 -tp 0.1 -tpi 0.2 a.wav > command_line/numbers.txt
printf '%s\n' -otxt -ovtt -osrt -olrc -owts -ocsv -oj -ojf -of out -np -ps -pc --print-confidence -pp -nt \
  -l de -dl --prompt 'hello there' -fp font.ttf -dtw tiny.en -ng -fa -nfa -sns - > command_line/flags.txt
printf '%s\n' --vad -vm vad.bin -vt 0.5 -vspd 250 -vsd 100 -vmsd 30 -vp 30 -vo 0.1 \
  --grammar 'root ::= "yes" | "no"' --grammar-rule root --grammar-penalty 100 \
  --suppress-regex '[0-9]+' -dev 1 a.wav > command_line/vad-grammar.txt
printf '%s\n' -h > command_line/help.txt
printf '%s\n' --version > command_line/version.txt
printf '%s\r\n' -t 4 '' -x > command_line/crlf-unknown.txt

# Transcript inputs: bytes for the harness's data provider.
printf "it's a \$HOME \`ls\` \"quoted\" back\\\\slash 100%% a:b\n" > transcript/shell.txt
printf -- "-i /tmp/font's dir/Font:Bold.ttf [x],y;z %%{pts} \t end \t" > transcript/ffmpeg.txt
printf '\xe2\x80\x99\xc3\xa9\xff\xfe\x01\x7f caf\xc3\xa9' > transcript/bytes.txt
