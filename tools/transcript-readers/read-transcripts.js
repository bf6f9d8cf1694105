// read-transcripts.js BASE
//
// Reads the transcripts BASE.vtt, BASE.srt, BASE.csv, BASE.lrc and BASE.json
// (those that exist) each with an independent reader of its format and
// prints one JSON object: per format the cues as [start_ms, end_ms] pairs
// (LRC: [start_ms]) and the reader's complaints. The WebVTT reader is the
// W3C validator's parser; any error or warning it reports is a complaint.
'use strict';
const fs = require('fs');
const { WebVTTParser } = require('webvtt-parser');
const srtParser = require('srt-parser-2').default;
const { Lrc } = require('lrc-kit');
const { parse: parseCsv } = require('csv-parse/sync');

const base = process.argv[2];
const read = (ext) => (fs.existsSync(base + ext) ? fs.readFileSync(base + ext, 'utf8') : null);
const ms = (seconds) => Math.round(seconds * 1000);
const out = {};

const vtt = read('.vtt');
if (vtt !== null) {
  const tree = new WebVTTParser().parse(vtt, 'subtitles');
  out.vtt = {
    cues: tree.cues.map((c) => [ms(c.startTime), ms(c.endTime)]),
    complaints: tree.errors.map((e) => `line ${e.line}: ${e.message}`),
  };
}

const srt = read('.srt');
if (srt !== null) {
  const entries = new srtParser().fromSrt(srt);
  out.srt = {
    cues: entries.map((e) => [ms(e.startSeconds), ms(e.endSeconds)]),
    complaints: entries.filter((e) => !(e.endSeconds > e.startSeconds)).map((e) => `entry ${e.id}: end not after start`),
  };
}

const csv = read('.csv');
if (csv !== null) {
  const rows = parseCsv(csv, { columns: true, relax_quotes: false });
  out.csv = { cues: rows.map((r) => [Number(r.start), Number(r.end)]), complaints: [] };
}

const lrc = read('.lrc');
if (lrc !== null) {
  const parsed = Lrc.parse(lrc);
  out.lrc = { cues: parsed.lyrics.map((l) => [ms(l.timestamp)]), complaints: [] };
}

const json = read('.json');
if (json !== null) {
  const doc = JSON.parse(json);
  out.json = { cues: doc.transcription.map((s) => [s.offsets.from, s.offsets.to]), complaints: [] };
}

process.stdout.write(JSON.stringify(out) + '\n');
