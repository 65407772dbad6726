#!/usr/bin/env python3
"""Draws the program's own shell and device-feature icons and the start-up picture as SVG,
then renders each to PNG with rsvg-convert (Debian librsvg2-bin). The PNGs are committed, so a
build needs no renderer; run this again after changing a drawing:  python3 rc/app/draw_icons.py
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
FEATURES = os.path.join(HERE, '..', 'features')

INK = '#2f5d8a'      # line colour: readable on light and dark palettes
ACCENT = '#e08a1e'
GOOD = '#3a9a4a'
BAD = '#c8372d'

HEAD = ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" '
        'fill="none" stroke="%s" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round">' % INK)

ICONS = {
    # the shell's own four
    'connect': '<path d="M4 16h6M22 16h6"/><path d="M10 10h5v12h-5z" fill="%s" stroke="%s"/>'
               '<path d="M17 10h5v12h-5z" fill="%s" stroke="%s"/><path d="M15 13h2M15 19h2"/>'
               % (GOOD, GOOD, GOOD, GOOD),
    'disconnect': '<path d="M3 16h5M24 16h5"/><path d="M8 10h5v12h-5z"/><path d="M19 10h5v12h-5z"/>'
                  '<path d="M14 7l4 18" stroke="%s"/>' % BAD,
    'settings': '<circle cx="16" cy="16" r="5"/><path d="M16 3v5M16 24v5M3 16h5M24 16h5M6.8 6.8l3.5 3.5'
                'M21.7 21.7l3.5 3.5M6.8 25.2l3.5-3.5M21.7 10.3l3.5-3.5"/>',
    'screwdriver': '<path d="M5 27l9-9" stroke-width="3"/><path d="M14 18l3 3"/>'
                   '<path d="M15 17l8-8 4 4-8 8z" fill="%s" stroke="%s"/>' % (ACCENT, ACCENT),
    # the rest of the application bundle
    'lightbulb_off': '<path d="M11 20a8 8 0 1 1 10 0v3H11z"/><path d="M12 27h8"/>',
    'lightbulb_on': '<path d="M11 20a8 8 0 1 1 10 0v3H11z" fill="#f4d03f"/><path d="M12 27h8"/>'
                    '<path d="M16 1v2M3 12h2M27 12h2M6 4l1.5 1.5M26 4l-1.5 1.5" stroke="%s"/>' % ACCENT,
    'timer': '<circle cx="16" cy="18" r="10"/><path d="M16 18V12M13 3h6M16 3v5"/>',
    'commit': '<path d="M6 17l6 6 14-14" stroke="%s" stroke-width="3.5"/>' % GOOD,
    'backward': '<path d="M20 6L10 16l10 10"/>',
    'lock': '<rect x="7" y="14" width="18" height="13" rx="2"/><path d="M11 14V10a5 5 0 0 1 10 0v4"/>',
    'open': '<path d="M4 8h8l2 3h12v15H4z"/><path d="M4 26l4-10h22l-4 10"/>',
    'pageadd': '<path d="M7 4h12l6 6v18H7z"/><path d="M16 14v10M11 19h10" stroke="%s"/>' % GOOD,
    'pagedel': '<path d="M7 4h12l6 6v18H7z"/><path d="M11 19h10" stroke="%s"/>' % BAD,
    'no': '<circle cx="16" cy="16" r="12" stroke="%s"/><path d="M8 24L24 8" stroke="%s"/>' % (BAD, BAD),
    'ok': '<circle cx="16" cy="16" r="12" stroke="%s"/><path d="M10 16l4 4 8-8" stroke="%s"/>' % (GOOD, GOOD),
    'save': '<path d="M5 5h18l4 4v18H5z"/><path d="M10 5v7h11V5M10 27v-8h12v8"/>',
    'saveall': '<path d="M8 8h15l4 4v15H8z"/><path d="M4 23V4h15"/><path d="M12 8v5h9V8"/>',
    'error': '<path d="M16 4l13 23H3z" stroke="%s"/><path d="M16 12v7M16 23v.5" stroke="%s"/>' % (BAD, BAD),
    'eraser': '<path d="M5 21l12-12 8 8-8 8H10z"/><path d="M12 14l8 8M14 27h14"/>',
    'clear': '<path d="M8 8l16 16M24 8L8 24"/>',
    'house': '<path d="M4 16L16 5l12 11"/><path d="M8 13v14h16V13"/><path d="M14 27v-7h4v7"/>',
    'trigger': '<path d="M3 24h8V8h10v16h8"/><path d="M16 13v6M13 16l3 3 3-3" stroke="%s"/>' % ACCENT,
    'power': '<path d="M16 4v11" stroke="%s"/><path d="M10 8a10 10 0 1 0 12 0" stroke="%s"/>' % (GOOD, GOOD),
}

FEATURE_ICONS = {
    'rising': '<path d="M3 24h9l8-16h9"/>',
    'falling': '<path d="M3 8h9l8 16h9"/>',
    'drive': '<circle cx="16" cy="16" r="11"/><circle cx="16" cy="16" r="3"/><path d="M16 5v8M16 19v8"/>',
    'stepcount': '<path d="M4 27h6v-6h6v-6h6V9h6"/>',
    'endlimit': '<path d="M4 16h18M16 10l6 6-6 6"/><path d="M27 5v22" stroke="%s"/>' % BAD,
    'startlimit': '<path d="M28 16H10M16 10l-6 6 6 6"/><path d="M5 5v22" stroke="%s"/>' % BAD,
    'relay': '<rect x="4" y="8" width="10" height="16"/><path d="M18 22l9-7M18 22v5M27 10v5"/>',
    'pullup': '<path d="M16 3v5M10 3h12"/><path d="M12 8h8v12h-8z"/><path d="M16 20v9"/>',
    'pulldown': '<path d="M16 3v9"/><path d="M12 12h8v12h-8z"/><path d="M16 24v4M10 29h12"/>',
    'channel': '<path d="M3 20c4 0 4-8 8-8s4 8 8 8 4-8 8-8"/><path d="M3 27h26"/>',
    'events': '<path d="M4 26V14M11 26V8M18 26V18M25 26V11"/>',
    'adc': '<path d="M4 20c3-10 6-10 9 0"/><path d="M17 24h3v-4h3v-6h3v-6h3"/>',
    'output': '<rect x="4" y="9" width="12" height="14"/><path d="M16 16h12M23 11l5 5-5 5"/>',
    'pwm': '<path d="M3 24h3V8h6v16h4V8h6v16h4V8h3"/>',
    'pwm_big': '<path d="M3 24h3V8h12v16h4V8h7"/>',
    'pwm_medium': '<path d="M3 24h3V8h8v16h5V8h8"/>',
    'wave': '<path d="M3 16c3-12 7-12 10 0s7 12 10 0 4-6 6-6"/>',
    'quadrature': '<path d="M3 13h4V5h8v8h8V5h6"/><path d="M3 27h8v-8h8v8h8v-8h2" stroke="%s"/>' % ACCENT,
    'buffer': '<path d="M6 6l20 10L6 26z"/>',
    'emergency': '<circle cx="16" cy="16" r="12" fill="%s" stroke="%s"/><path d="M16 9v9M16 22v.5" stroke="#fff"/>'
                 % (BAD, BAD),
    'highz': '<path d="M4 16h8M20 16h8"/><path d="M12 10l8 12M20 10l-8 12" stroke="%s"/>' % ACCENT,
    'signalgen': '<rect x="3" y="6" width="26" height="20" rx="2"/><path d="M7 18c2-8 4-8 6 0s4 8 6 0 4-8 6 0"/>',
}

SPLASH = '''<svg xmlns="http://www.w3.org/2000/svg" width="567" height="302" viewBox="0 0 567 302">
  <defs>
    <linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#f7f9fc"/>
      <stop offset="1" stop-color="#dce6f1"/>
    </linearGradient>
  </defs>
  <rect width="567" height="302" fill="url(#bg)"/>
  <rect x="0.5" y="0.5" width="566" height="301" fill="none" stroke="#2f5d8a"/>
  <path d="M0 230 C 60 230 70 150 110 150 S 160 262 210 262 S 260 170 300 170 S 360 240 400 240
           S 460 200 500 200 S 540 215 567 215" fill="none" stroke="#e08a1e" stroke-width="3" opacity="0.85"/>
  <path d="M0 250 H 70 V 190 H 140 V 250 H 210 V 190 H 280 V 250 H 350 V 190 H 420 V 250 H 490 V 190 H 567"
        fill="none" stroke="#2f5d8a" stroke-width="2" opacity="0.35"/>
  <text x="42" y="112" font-family="DejaVu Sans, Arial, sans-serif" font-size="64" font-weight="bold"
        fill="#2f5d8a">Tarsil</text>
  <text x="46" y="142" font-family="DejaVu Sans, Arial, sans-serif" font-size="16" fill="#47617c">Laboratory instruments over USB</text>
  <text x="46" y="288" font-family="DejaVu Sans, Arial, sans-serif" font-size="12" fill="#47617c">Orvane</text>
</svg>
'''

APP_ICON = '''<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="40" fill="#2f5d8a"/>
  <path d="M36 170 C 66 170 72 86 100 86 S 136 196 164 196 S 196 120 220 120" fill="none"
        stroke="#f4a742" stroke-width="14" stroke-linecap="round"/>
  <path d="M64 60 H 192 M128 60 V 206" fill="none" stroke="#ffffff" stroke-width="22" stroke-linecap="round"/>
</svg>
'''


def render(svg_path, png_path, width=None, height=None):
    args = ['rsvg-convert', svg_path, '-o', png_path]
    if width:
        args += ['-w', str(width)]
    if height:
        args += ['-h', str(height)]
    subprocess.check_call(args)


def write_icon(folder, name, body):
    svg = os.path.join(folder, name + '.svg')
    with open(svg, 'w') as f:
        f.write(HEAD + body + '</svg>\n')
    render(svg, os.path.join(folder, name + '.png'), 32, 32)
    render(svg, os.path.join(folder, name + '@2x.png'), 64, 64)


def main():
    for name, body in ICONS.items():
        write_icon(HERE, name, body)
    os.makedirs(FEATURES, exist_ok=True)
    for name, body in FEATURE_ICONS.items():
        write_icon(FEATURES, name, body)
    splash = os.path.join(HERE, 'splash.svg')
    with open(splash, 'w') as f:
        f.write(SPLASH)
    render(splash, os.path.join(HERE, 'splash.png'), 567, 302)
    packaging = os.path.join(HERE, '..', '..', 'packaging')
    icon = os.path.join(packaging, 'tarsil.svg')
    with open(icon, 'w') as f:
        f.write(APP_ICON)
    render(icon, os.path.join(packaging, 'tarsil.png'), 256, 256)


if __name__ == '__main__':
    main()
