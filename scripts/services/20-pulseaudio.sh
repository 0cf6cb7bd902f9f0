# PulseAudio for the capture tests (sourced by scripts/lib/run-with-services).
# A private server in a folder of its own: runs as root if need be, never idles out, never spawns.
#   - "kavel_null", a null sink, is the default output: tests play to it with paplay and record
#     the system audio from its monitor.
#   - "kavel_mic", a pipe source at 48 kHz stereo, is the default input. It is fed in real time
#     from the monitor of a second null sink ("kavel_mic_feed"), where espeak-ng speech plays in a
#     loop (about 3 s of speech, then 1 s of silence), so the microphone always delivers audio.
# Exports PULSE_SERVER for the clients and KAVEL_TEST_PULSE=1 for the tests that need it.
if [ -n "${KAVEL_TEST_PULSE:-}" ] || ! command -v pulseaudio >/dev/null 2>&1; then
  return 0
fi
kavel_pulse_dir="$(mktemp -d "${TMPDIR:-/tmp}/kavel-pulse.XXXXXX")"
mkdir -p "$kavel_pulse_dir/run" "$kavel_pulse_dir/home"
chmod 700 "$kavel_pulse_dir" "$kavel_pulse_dir/run"
export PULSE_RUNTIME_PATH="$kavel_pulse_dir/run"
export PULSE_SERVER="unix:$kavel_pulse_dir/run/native"
HOME="$kavel_pulse_dir/home" pulseaudio --daemonize=yes --exit-idle-time=-1 -n --disallow-exit=yes \
  --log-target="file:$kavel_pulse_dir/pulseaudio.log" \
  --load="module-native-protocol-unix socket=$kavel_pulse_dir/run/native auth-anonymous=1" \
  --load="module-null-sink sink_name=kavel_null" \
  --load="module-null-sink sink_name=kavel_mic_feed" \
  --load="module-pipe-source source_name=kavel_mic file=$kavel_pulse_dir/mic.fifo format=s16le rate=48000 channels=2" \
  >/dev/null 2>&1
kavel_on_exit "PULSE_RUNTIME_PATH='$kavel_pulse_dir/run' pulseaudio --kill; sleep 0.2; rm -rf '$kavel_pulse_dir'"
# Ready once the server answers on its socket with both sinks and the microphone loaded; a busy
# machine can take long, so up to 60 s. Under CI a server that does not come up fails the run;
# elsewhere the capture tests skip without it.
kavel_pulse_deadline=$((SECONDS + 60))
kavel_pulse_ready=""
while [ "$SECONDS" -lt "$kavel_pulse_deadline" ]; do
  if pactl list short sources 2>/dev/null | grep -q 'kavel_mic\b'; then
    kavel_pulse_ready=1
    break
  fi
  sleep 0.05
done
if [ -z "$kavel_pulse_ready" ]; then
  if kavel_under_ci; then
    echo "scripts/services/20-pulseaudio.sh: PulseAudio did not answer on $PULSE_SERVER with its source kavel_mic within 60 s (log: $kavel_pulse_dir/pulseaudio.log)" >&2
    tail -n 20 "$kavel_pulse_dir/pulseaudio.log" >&2 2>/dev/null || true
    return 1
  fi
  unset PULSE_SERVER PULSE_RUNTIME_PATH
  return 0
fi
pactl set-default-sink kavel_null >/dev/null
pactl set-default-source kavel_mic >/dev/null

espeak-ng -w "$kavel_pulse_dir/speech.wav" "Kavel listens to this sentence and writes every word down." >/dev/null 2>&1
sox -q "$kavel_pulse_dir/speech.wav" -r 48000 -c 2 -b 16 "$kavel_pulse_dir/speech-48k.wav" pad 0 1
parec -d kavel_mic_feed.monitor --format=s16le --rate=48000 --channels=2 --raw >"$kavel_pulse_dir/mic.fifo" 2>/dev/null &
kavel_pulse_feed_pid=$!
( while :; do paplay -d kavel_mic_feed "$kavel_pulse_dir/speech-48k.wav" >/dev/null 2>&1 || sleep 1; done ) &
kavel_pulse_speech_pid=$!
export KAVEL_TEST_PULSE=1
kavel_on_exit "kill $kavel_pulse_speech_pid $kavel_pulse_feed_pid"
