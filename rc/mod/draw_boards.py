# Draws the four extension-board pictures as SVG line drawings, with a test-point pad wherever
# the board's overlay text ends a probe wire. The PNGs in this folder are rendered from the SVGs
# and committed, so the build needs no renderer. To redraw after a change (librsvg2-bin):
#   python3 draw_boards.py . && for f in Tarsil*.svg; do rsvg-convert "$f" -o "${f%.svg}.png"; done
import sys
G = "#4a4a4a"
out = sys.argv[1]

class Svg:
    def __init__(s, w, h, title):
        s.w, s.h = w, h
        s.parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">',
                   f'<rect width="{w}" height="{h}" fill="#ffffff"/>',
                   f'<g fill="none" stroke="{G}" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">']
        s.texts = []
        s.pads = []
        s.text(w - 12, 26, title, size=22, anchor="end", weight="bold")
    def line(s, *pts):
        p = " ".join(f"{x},{y}" for x, y in pts)
        s.parts.append(f'<polyline points="{p}"/>')
    def text(s, x, y, t, size=20, anchor="start", weight="normal"):
        s.texts.append(f'<text x="{x}" y="{y}" font-family="DejaVu Sans, sans-serif" font-size="{size}" '
                       f'font-weight="{weight}" text-anchor="{anchor}" fill="#333333">{t}</text>')
    def pad(s, x, y):
        s.pads.append(f'<circle cx="{x}" cy="{y}" r="6" fill="#ffffff" stroke="{G}" stroke-width="3"/>')
    def dot(s, x, y):
        s.pads.append(f'<circle cx="{x}" cy="{y}" r="4" fill="{G}"/>')
    def resv(s, x, y1, y2, label, var=False, ldr=False, side=1):
        # vertical resistor from y1 to y2 (box in the middle)
        m = (y1 + y2) / 2; h = min(70, (y2 - y1) * 0.6)
        s.line((x, y1), (x, m - h / 2)); s.line((x, m + h / 2), (x, y2))
        s.parts.append(f'<rect x="{x-12}" y="{m-h/2}" width="24" height="{h}"/>')
        if var:
            s.line((x - 26, m + h / 2), (x + 26, m - h / 2)); s.line((x + 26, m - h / 2), (x + 14, m - h / 2 + 2)); s.line((x + 26, m - h / 2), (x + 22, m - h / 2 + 12))
        if ldr:
            for d in (0, 16):
                s.line((x + 40, m - 28 + d), (x + 20, m - 14 + d)); s.line((x + 20, m - 14 + d), (x + 28, m - 14 + d)); s.line((x + 20, m - 14 + d), (x + 24, m - 21 + d))
        s.text(x + 20 * side, m + 7, label, anchor="start" if side > 0 else "end")
    def resh(s, x1, x2, y, label):
        m = (x1 + x2) / 2; w = min(80, (x2 - x1) * 0.6)
        s.line((x1, y), (m - w / 2, y)); s.line((m + w / 2, y), (x2, y))
        s.parts.append(f'<rect x="{m-w/2}" y="{y-12}" width="{w}" height="24"/>')
        s.text(m, y - 20, label, anchor="middle")
    def capv(s, x, y1, y2, label):
        m = (y1 + y2) / 2
        s.line((x, y1), (x, m - 6)); s.line((x, m + 6), (x, y2))
        s.line((x - 22, m - 6), (x + 22, m - 6)); s.line((x - 22, m + 6), (x + 22, m + 6))
        s.text(x + 28, m + 7, label)
    def battery(s, x, y1, y2, label="BAT", side=1):
        # vertical battery, + at y1
        m = (y1 + y2) / 2
        s.line((x, y1), (x, m - 10)); s.line((x, m + 10), (x, y2))
        s.parts.append(f'<line x1="{x-28}" y1="{m-10}" x2="{x+28}" y2="{m-10}" stroke-width="4"/>')
        s.parts.append(f'<line x1="{x-14}" y1="{m+10}" x2="{x+14}" y2="{m+10}" stroke-width="8"/>')
        s.text(x - 34 * side, m - 16, "+", anchor="middle")
        s.text(x + 34 * side, m + 7, label, anchor="start" if side > 0 else "end")
    def jumperv(s, x, y1, y2, label, side=1):
        m = (y1 + y2) / 2
        s.line((x, y1), (x, m - 9)); s.line((x, m + 9), (x, y2))
        s.parts.append(f'<rect x="{x-8}" y="{m-17}" width="16" height="34" rx="4" stroke-width="2"/>')
        s.pads.append(f'<circle cx="{x}" cy="{m-8}" r="3" fill="{G}"/><circle cx="{x}" cy="{m+8}" r="3" fill="{G}"/>')
        s.text(x + 16 * side, m + 6, label, size=16, anchor="start" if side > 0 else "end")
    def jumperh(s, x1, x2, y, label):
        m = (x1 + x2) / 2
        s.line((x1, y), (m - 9, y)); s.line((m + 9, y), (x2, y))
        s.parts.append(f'<rect x="{m-17}" y="{y-8}" width="34" height="16" rx="4" stroke-width="2"/>')
        s.pads.append(f'<circle cx="{m-8}" cy="{y}" r="3" fill="{G}"/><circle cx="{m+8}" cy="{y}" r="3" fill="{G}"/>')
        s.text(m, y + 30, label, size=16, anchor="middle")
    def ground(s, x, y):
        s.line((x - 16, y), (x + 16, y)); s.line((x - 10, y + 6), (x + 10, y + 6)); s.line((x - 4, y + 12), (x + 4, y + 12))
    def save(s, name):
        body = s.parts + ['</g>'] + s.pads + s.texts + ['</svg>']
        open(f"{out}/{name}.svg", "w").write("\n".join(body) + "\n")

# Resistor board, 1200 x 500
s = Svg(1200, 500, "Tarsil-Ext-R")
s.battery(113, 136, 369, side=1)
s.line((113, 136), (160, 136)); s.jumperh(160, 230, 136, "JP1"); s.line((230, 136), (430, 136))
s.line((113, 369), (160, 369)); s.jumperh(160, 230, 369, "JP17"); s.line((230, 369), (430, 369))
cols = [(300, 355), (578, 633), (857, 902), (None, 1030)]
for i, (px, xr) in enumerate(cols):
    s.dot(xr, 136); s.dot(xr, 369)
    side = -1 if i == 3 else 1
    s.jumperv(xr, 136, 205, f"JP{2 + 2 * i}", side=side)
    s.resv(xr, 205, 300, f"R{i + 1}", side=side)
    s.jumperv(xr, 300, 369, f"JP{3 + 2 * i}", side=side)
    if px:
        s.pad(px, 142); s.pad(px, 363)
# rail links between the columns: series or parallel
for i, (a, b) in enumerate(((430, 500), (710, 780), (936, 996))):
    s.jumperh(a, b, 136, f"JP{10 + i}")
    s.jumperh(a, b, 369, f"JP{13 + i}")
s.line((500, 136), (710, 136)); s.line((780, 136), (936, 136)); s.line((996, 136), (1082, 136))
s.line((500, 369), (710, 369)); s.line((780, 369), (936, 369)); s.line((996, 369), (1082, 369))
s.line((1082, 136), (1082, 200)); s.jumperv(1082, 200, 300, "JP16", side=1); s.line((1082, 300), (1082, 369))
s.pad(1082, 136); s.pad(1082, 369); s.pad(113, 136); s.pad(113, 369)
s.save("Tarsil-Ext-R")

# RC board, 1000 x 500
s = Svg(1000, 500, "Tarsil-Ext-RC")
s.battery(110, 100, 459, label="", side=1)
s.line((110, 200), (148, 200), (148, 245)); s.dot(110, 200)
s.line((110, 100), (190, 100))
s.jumperh(190, 250, 100, "JP1"); s.resh(250, 400, 100, "R1")
s.line((170, 100), (170, 190), (190, 190)); s.dot(170, 100)
s.jumperh(190, 250, 190, "JP2"); s.resh(250, 400, 190, "R2")
s.line((400, 100), (440, 100)); s.line((400, 190), (440, 190))
s.jumperv(440, 100, 190, "JP3", side=1)
s.line((440, 100), (440, 126), (840, 126))
s.dot(523, 126)
for i, cx in enumerate((620, 720)):
    s.dot(cx, 126)
    s.jumperv(cx, 126, 230, f"JP{4 + i}", side=1)
    s.capv(cx, 230, 459, f"C{i + 1}")
    s.dot(cx, 459)
s.line((523, 126), (523, 126))
s.line((840, 126), (870, 126))
s.line((870, 126), (915, 104))  # open switch blade
s.dot(870, 126); s.dot(920, 126)
s.text(893, 92, "SW", anchor="middle")
s.line((920, 126), (940, 126), (940, 230)); s.jumperv(940, 230, 330, "JP6", side=-1); s.line((940, 330), (940, 459))
s.line((110, 459), (940, 459))
s.pad(148, 245); s.pad(148, 459); s.pad(523, 126); s.pad(523, 459)
s.save("Tarsil-Ext-RC")

# RC oscillator board, 1000 x 500
s = Svg(1000, 500, "Tarsil-Ext-RC-Osc")
s.line((114, 40), (893, 40), (893, 100))
s.battery(893, 100, 300, side=-1)
s.line((893, 300), (893, 486)); s.line((114, 486), (893, 486))
s.resv(114, 40, 144, "RDIF1"); s.resv(114, 144, 486, "RDIF2")
s.dot(114, 40); s.dot(114, 486)
# op-amp: inputs at x=400, output at x=540
s.line((400, 160), (400, 300), (540, 230), (400, 160))
s.text(412, 207, "+", size=24); s.text(414, 268, "\u2212", size=24)
s.line((114, 144), (300, 144), (300, 200), (400, 200)); s.dot(300, 144)
s.line((300, 144), (330, 144)); s.resh(330, 600, 144, "RFB"); s.line((600, 144), (640, 144), (640, 230))
s.line((540, 230), (700, 230)); s.dot(640, 230)
s.line((700, 230), (700, 177), (776, 177)); 
s.resv(776, 177, 330, "RLED", side=-1)
# LED pointing down
s.line((756, 340), (796, 340), (776, 372), (756, 340)); s.line((756, 372), (796, 372))
s.line((776, 330), (776, 340)); s.line((776, 372), (776, 486)); s.dot(776, 486)
s.line((752, 345), (737, 330)); s.line((752, 357), (737, 342))
s.text(748, 392, "LED", anchor="end")
# capacitor node
s.line((228, 367), (560, 367)); s.line((380, 367), (380, 260), (400, 260)); s.dot(380, 367)
s.dot(260, 367); s.capv(260, 367, 486, "C1"); s.dot(260, 486)
s.dot(330, 367); s.jumperv(330, 367, 410, "JP2", side=1); s.capv(330, 410, 486, "C2"); s.dot(330, 486)
s.resh(560, 680, 367, "R1"); s.line((680, 367), (700, 367), (700, 230)); s.dot(700, 367)
s.line((520, 367), (520, 430), (560, 430)); s.dot(520, 367); s.resh(560, 640, 430, "R2"); s.line((640, 430), (660, 430))
s.jumperv(660, 367, 430, "JP1", side=1)
s.pad(893, 100); s.pad(893, 300); s.pad(114, 144); s.pad(114, 488)
s.pad(776, 177); s.pad(824, 485); s.pad(228, 367); s.pad(172, 485)
s.line((824, 486), (824, 486))
s.save("Tarsil-Ext-RC-Osc")

# Bridge board, 1000 x 500
s = Svg(1000, 500, "Tarsil-Ext-Bridge")
s.battery(33, 200, 420, label="", side=-1)
s.text(45, 255, "BAT", size=16)
s.line((33, 200), (33, 60), (700, 60)); s.line((33, 420), (33, 480), (700, 480))
# left arm
s.dot(263, 60); s.jumperv(263, 60, 120, "JP3", side=1); s.resv(263, 120, 290, "R3"); s.dot(263, 290); s.dot(335, 290); s.resv(335, 290, 480, "R4"); s.dot(335, 480)
# right arm
s.dot(700, 60); s.jumperv(700, 60, 120, "JP6", side=-1); s.resv(700, 120, 290, "R8", side=-1); s.dot(700, 290); s.resv(700, 290, 480, "R9", side=1); s.dot(700, 480)
# R7 with JP7 across the bridge
s.line((263, 290), (380, 290)); s.jumperh(380, 440, 290, "JP7"); s.resh(440, 580, 290, "R7"); s.line((580, 290), (700, 290))
s.line((700, 290), (906, 290))
# further arms on the left: R1 (variable), R2
s.dot(170, 60); s.jumperv(170, 60, 120, "JP1", side=-1); s.resv(170, 120, 260, "R1", var=True, side=-1); s.line((170, 260), (170, 290), (263, 290))
s.jumperv(190, 290, 350, "JP2", side=-1); s.resv(190, 350, 440, "R2", side=-1); s.line((190, 440), (190, 480)); s.dot(190, 480); s.dot(190, 290)
# further arms on the right: R5, R6 (light-dependent)
s.line((700, 60), (790, 60)); s.jumperv(790, 60, 120, "JP4", side=1); s.resv(790, 120, 230, "R5", side=1); s.line((790, 230), (790, 290)); s.dot(790, 290)
s.dot(620, 290); s.line((620, 290), (620, 330)); s.jumperv(620, 330, 380, "JP5", side=-1)
s.resv(620, 380, 470, "R6", ldr=True, side=-1); s.line((620, 470), (620, 480)); s.dot(620, 480)
s.line((591, 480), (591, 482))
s.pad(33, 200); s.pad(33, 420); s.pad(263, 290); s.pad(263, 477); s.pad(906, 290); s.pad(591, 482)
s.save("Tarsil-Ext-Bridge")
