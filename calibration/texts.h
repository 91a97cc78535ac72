// Every text giroscopio-calibrar says to its user, in Spanish, in one place:
// the dialogue (standard output, or standard error with --eventos) and the
// failures (standard error). Those with % are printf formats; a failure
// without a newline of its own gets one. The poses' instructions are with
// the poses (poses.h); the events, for a program, are in events.h.
#pragma once

namespace tool_texts {

// Holds the wording as inline constexpr arrays, so the files that include it share one copy of
// each string. A format and its arguments meet only at the call that formats it: a change to the
// number, order or type of its conversions has to be made there too. Several strings are pieces of
// one message, written in turn: a heading and its rows, or an opening, an optional middle and an
// end. Where a piece breaks the line therefore matters, and prompts stop short of a newline so
// that the user's Enter ends the line.
inline constexpr char kUsage[] =
    "Uso: giroscopio-calibrar [--nivel | --leer | --borrar] [--eventos] [PUERTO]\n"
    "Calibra el acelerómetro y el giróscopo de la placa y guarda la calibración\n"
    "en ella.\n"
    "\n"
    "  (sin opción)  diez posiciones y los giros entre ellas: desvíos, escalas y\n"
    "                ejes cruzados\n"
    "  --nivel       solo el cero, con la placa plana sobre una mesa nivelada\n"
    "  --leer        muestra la calibración guardada\n"
    "  --borrar      borra la calibración guardada\n"
    "  --eventos     para otro programa: una línea por suceso en la salida\n"
    "                estándar (paso, medida, rechazo, guardado...); los mensajes\n"
    "                van a la salida de error\n"
    "  PUERTO        el puerto de la placa (por defecto /dev/ttyUSB0)\n"
    "\n"
    "Desconecte antes el programa de escritorio: el puerto es de uno solo.\n";
// The unknown option, then the usage.
inline constexpr char kUnknownOption[] = "Opción desconocida: %s\n%s";
// Starts with a newline because Ctrl-C can come while a prompt such as kAskPose still holds the
// cursor at the end of its line.
inline constexpr char kCancelled[] = "\nCancelado: no se ha guardado nada.\n";

// The port and the board.
inline constexpr char kPortBusy[] =
    "El puerto %s ya lo tiene abierto otro programa: %s.\n"
    "Un puerto es de un solo programa a la vez: pulse «Desconectar» en el "
    "programa de escritorio (o cierre ese programa) y vuelva a probar.\n";
// Takes the port and then the reason in words; the error number that Report::CannotOpen also
// receives has no place here.
inline constexpr char kCannotOpen[] = "No se puede abrir %s: %s\n";
inline constexpr char kWaiting[] =
    "Esperando a la placa en %s (se reinicia al abrir el puerto)...\n";
inline constexpr char kBoardSilent[] =
    "La placa no envía nada. ¿Está conectada, con el sensor, y tiene grabado el programa de "
    "este proyecto?";
// With the system's reason.
inline constexpr char kBoardLost[] =
    "Se ha perdido la conexión con la placa (%s). ¿Se ha desenchufado? Vuelva a enchufarla y "
    "empiece de nuevo.\n";
// After what a refusal says.
inline constexpr char kFlashThisVersion[] =
    "%s\nGrabe en la placa el programa de esta misma versión (giroscopio.hex) y vuelva a "
    "empezar.\n";
inline constexpr char kNoAnswer[] = "La placa no responde.";

// What the board holds.
inline constexpr char kReadSilent[] =
    "La placa no responde a las órdenes: ¿tiene grabado el programa de este proyecto?";
inline constexpr char kReadRefused[] = "La placa rechazó la orden de leer su calibración.";
inline constexpr char kNotACalibration[] = "La placa respondió algo que no es una calibración.";
inline constexpr char kNoRecordStored[] = "La placa no tiene calibración guardada.\n";
// A heading: the lines of values below are meant to follow it, so it ends with a colon and a
// newline.
inline constexpr char kRecordStored[] = "Calibración guardada en la placa:\n";
inline constexpr char kEraseSilent[] = "La placa no confirmó el borrado.";
inline constexpr char kEraseRefused[] =
    "La placa rechazó el borrado: la calibración sigue como estaba.";
inline constexpr char kErased[] = "Calibración borrada: la placa usa el sensor tal como viene.\n";

// A calibration's values.
inline constexpr char kAccelOffsets[] = "  desvíos (g):        X %+.4f  Y %+.4f  Z %+.4f\n";
// Scales lie around 1 and go without a sign, while offsets and cross terms lie around 0 and show
// theirs: 1.002 prints as 1.0020, an offset of 0.0123 as +0.0123.
inline constexpr char kAccelScales[] = "  escalas:            X %.4f  Y %.4f  Z %.4f\n";
// The six terms off the matrix's diagonal, row by row. All are doubles, so two swapped arguments
// would compile and print under the wrong names.
inline constexpr char kAccelCross[] =
    "  ejes cruzados:      XY %+.4f  XZ %+.4f  YX %+.4f  YZ %+.4f  ZX %+.4f  ZY %+.4f\n";
inline constexpr char kGyroOffsets[] = "  giróscopo (°/s):    X %+.3f  Y %+.3f  Z %+.3f\n";
// Takes the place of kGyroOffsets when there are no offsets to show; it has no conversions, so no
// number can be taken for a measured one.
inline constexpr char kGyroUnmeasured[] =
    "  giróscopo:          sin medir (la placa lo aprende al arrancar)\n";
inline constexpr char kGyroScales[] = "  giróscopo, escalas: X %.4f  Y %.4f  Z %.4f\n";
inline constexpr char kGyroCross[] =
    "  giróscopo, cruzados: XY %+.4f  XZ %+.4f  YX %+.4f  YZ %+.4f  ZX %+.4f  ZY %+.4f\n";
// Stands in for both kGyroScales and kGyroCross, which come from the same fit of the turns.
inline constexpr char kGyroScalesUnmeasured[] = "  giróscopo, escalas: sin medir\n";

// The introductions.
inline constexpr char kLevelIntro[] = "\nCalibración del cero: basta una mesa bien nivelada.\n";
inline constexpr char kFullIntro[] =
    "\nCalibración completa: diez posiciones, cada una quieta un segundo (más si la mesa "
    "vibra).\nBasta con una posición aproximada: no hace falta escuadra. Solo la primera, "
    "plana sobre la mesa, marca el nivel: que la mesa esté nivelada. Y en las dos de "
    "canto, que todo el canto largo toque la mesa: marcan cómo está girado el sensor.\n"
    "Los giros de una posición a la siguiente calibran el giróscopo: gire la placa con la "
    "mano, sin prisa (un segundo o más por cada cuarto de vuelta) y sin desenchufarla.\n"
    "Ctrl+C cancela sin guardar nada.\n";

// One pose.
inline constexpr char kAskPose[] = "\nPaso %d de %d. %s, y pulse Intro.";
inline constexpr char kMeasuring[] = "Midiendo: no toque la placa...\n";
inline constexpr char kMeasureRefused[] =
    "La placa rechazó la orden de medir: no se ha guardado nada.";
inline constexpr char kNotAMeasure[] =
    "La placa respondió algo que no es una medida: ¿tiene grabado el programa de esta versión?";
// The number is the longest wait, not the time spent so far: with kMaxSeconds (stillness.h) at 12
// it reads "hasta 12 s".
inline constexpr char kShaking[] = "La mesa vibra: mido durante más tiempo (hasta %d s)...\n";
// Left open so that kMeasuredSeconds can be added before kMeasuredEnd closes the sentence, as in
// "Medido: X +0.0012, Y -0.0100, Z +1.0000 g (3 s).".
inline constexpr char kMeasured[] = "Medido: X %+.4f, Y %+.4f, Z %+.4f g";
inline constexpr char kMeasuredSeconds[] = " (%d s)";
inline constexpr char kMeasuredEnd[] = ".\n";
// Three doubles, then the pose's instruction, which opens a line here and so needs its capital
// letter. Two decimals are enough to show which way the board lies.
inline constexpr char kNotInPose[] =
    "La placa no parece estar en esa posición (mide X %+.2f, Y %+.2f, Z %+.2f g).\n"
    "%s (basta con que esté más o menos así), y pulse Intro.";
inline constexpr char kGiveUpPose[] =
    "La placa no ha estado en la posición pedida en %d intentos: no se ha guardado nada.\n";
inline constexpr char kMoved[] = "La placa se movió durante la medida (giró %.1f °/s).\n";
inline constexpr char kTooShaky[] = "La mesa vibra demasiado: en %d s la medida no se asienta.\n";
inline constexpr char kGiveUpStill[] =
    "La placa no se ha quedado quieta en %d intentos: no se ha guardado nada.\n"
    "Busque un sitio sin vibraciones y vuelva a empezar.\n";
// The order is range, limit, spread. The limit prints without decimals, which suits 2.0; one of
// 2.5 would not show as such.
inline constexpr char kAdvice[] =
    "Medido: giro de %.1f °/s (quieta: menos de %.0f) y vibración de %.3f g.\n"
    "Ponga un paño doblado bajo la placa, apague el ventilador o lo que haga vibrar la "
    "mesa, y no la toque mientras mide.\n";
inline constexpr char kLeaveStill[] = "Déjela quieta y pulse Intro.";

// The poses together.
inline constexpr char kStillTurning[] =
    "El giróscopo sigue sin medir lo mismo en todas las posiciones: no se ha guardado "
    "nada.\n¿Gira la mesa, o algo mueve la placa? Vuelva a empezar con la placa apoyada "
    "en algo fijo.";
// The pose number has to be counted as kAskPose counts its steps, or the user would repeat the
// wrong pose.
inline constexpr char kTurningPose[] =
    "\nEn la posición %d el giróscopo midió %.1f °/s distinto que en las demás: la placa "
    "giraba despacio (¿sobre algo que gira, o en la mano?). Repítala con la placa apoyada y "
    "sin tocarla.\n";
inline constexpr char kFitFailed[] =
    "Las medidas no bastan para calibrar: ¿eran posiciones distintas?";
inline constexpr char kPoseResiduals[] = "\nCuánto se aparta cada posición de 1 g tras calibrar:\n";
// In thousandths of a g, so a departure of 0.0034 g has to arrive as 3.4. The fixed widths keep
// the rows aligned when the pose number reaches 10.
inline constexpr char kPoseResidual[] = "  posición %2d: %+5.1f mg\n";
// Has no newline, and neither has kEdgeTurn: the turns continue on this line, which must be ended
// separately.
inline constexpr char kEdgeTurns[] =
    "Giro del sensor sobre la vertical, según cada posición de canto:";
// The sign matters when comparing edges: +0.30° and -0.20° lie 0.50° apart, which is the kind of
// difference kEdgesDisagree speaks of.
inline constexpr char kEdgeTurn[] = " %s%d: %+.2f°";  // after the first, with ", "
inline constexpr char kPosesStillDisagree[] =
    "Las posiciones siguen sin cuadrar entre sí: no se ha guardado nada.\n"
    "¿Se mueve la mesa? Vuelva a empezar con la placa bien apoyada.";
inline constexpr char kEdgesDisagree[] =
    "Las posiciones de canto no coinciden (más de %.1f° entre ellas): en alguna el canto "
    "no estaba entero sobre la mesa. Repítalas, con todo el canto apoyado.\n";
inline constexpr char kPoseDisagrees[] =
    "La posición %d no cuadra con las demás (más de %.0f mg): la placa se movió o la "
    "tocaron. Repítala.\n";

// The gyro's scale from the turns.
inline constexpr char kTurnsMissing[] =
    "\nNo se ha podido calibrar la escala del giróscopo: faltan giros enteros entre las "
    "posiciones (¿se perdieron datos o se giró demasiado deprisa?). Se guarda sin ella.\n";
inline constexpr char kTurnResiduals[] =
    "\nCuánto se aparta cada giro entre dos posiciones tras calibrar el giróscopo:\n";
// FitTurns leaves NAN for a turn it could not use; this row replaces the figure and keeps the
// numbering of the turns after it. %zu needs a size_t, here and in kTurnResidual.
inline constexpr char kTurnUnused[] =
    "  giro %2zu: sin usar (se perdieron datos, o demasiado deprisa)\n";
// No sign, because the residual is an angle taken from acos and is never negative.
inline constexpr char kTurnResidual[] = "  giro %2zu: %4.2f°\n";
// Promises that the rest is still saved, as kTurnsMissing does, so neither message may end the
// calibration.
inline constexpr char kTurnsDisagree[] =
    "Los giros no cuadran entre sí (más de %.1f°): ¿se tocó la placa mientras medía? Se "
    "guarda sin la escala del giróscopo; repita la calibración para tenerla.\n";

// The store.
inline constexpr char kUnsound[] = "\nEl resultado no es el de un sensor sano; no se guarda:";
inline constexpr char kStoreSilent[] = "\nLa placa no confirmó la calibración; no se ha guardado.";
// Says that the earlier record survives, which kStoreSilent does not: without an answer only the
// lack of a confirmation is known.
inline constexpr char kStoreRefused[] =
    "\nLa placa rechazó la calibración (no la da por válida): no se ha guardado y sigue con la "
    "que tenía.";
inline constexpr char kStoredOther[] =
    "\nLa placa guardó algo distinto de lo enviado (¿EEPROM dañada?).";
// A heading like kRecordStored, to be followed by the values.
inline constexpr char kSaved[] =
    "\nCalibración guardada en la placa, que la aplica desde ahora y en cada arranque:\n";

}  // namespace tool_texts
