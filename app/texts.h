// Every text the program shows to its users, in one place, so the whole
// vocabulary of the tool can be read and checked at a glance. The lower
// layers are handed the ones they need; the toolkit's own English words
// (dialog buttons and lines, the thread failure, "Unknown error") are in
// toolkit/toolkit_texts.h, and the integer syntax's error in
// serial/integer_text.cc.
#pragma once

#include "display/log_words.h"
#include "serial/open_failure.h"

namespace texts {

// Window and application.
inline constexpr char kTitulo[] = "Pruebas del giroscopio MPU-6050 - QERVA 2023";
inline constexpr char kCabecera[] =
    "Pruebas del giroscopio MPU-6050 conectado a un Arduino Nano y al PC por USB";
inline constexpr char kPuertoSerie[] = "Puerto Serie/USB";
inline constexpr char kVelocidad[] = "Velocidad (Bits/s)";
inline constexpr char kBits[] = "Bits";
inline constexpr char kParidad[] = "Paridad";
inline constexpr char kBitsParada[] = "Bits de parada";
inline constexpr char kControlSoftware[] = "Control de flujo por Software";
inline constexpr char kControlHardware[] = "Control de flujo por Hardware";
inline constexpr char kConectar[] = "Conectar";
inline constexpr char kDesconectar[] = "Desconectar";
inline constexpr char kSalir[] = "Salir";
inline constexpr char kLimpiarLogs[] = "Limpiar Logs";
inline constexpr char kPuertoPorDefecto[] = "/dev/ttyUSB0";

// Names a screen reader gives the controls that have no label of their own.
inline constexpr char kNombreRegistro[] = "Registro";
inline constexpr char kNombreActitud[] = "Actitud de la placa";
inline constexpr char kNombreEstado[] = "Estado de la conexión";

// Connection status label.
inline constexpr char kConectado[] = "CONECTADO";
inline constexpr char kDesconectado[] = "DESCONECTADO";

// Log lines of the connection.
inline constexpr char kConectando[] = "Conectando con Arduino por el puerto USB...";
inline constexpr char kConexionEstablecida[] = "Conexión establecida con Arduino";
// The board lost while connected (unplugged, or the line dropped), and found
// again: the second line ends with the device path watched.
inline constexpr char kConexionPerdida[] = "Se ha perdido la conexión con Arduino";
inline constexpr char kEsperandoPlaca[] = "Esperando a que la placa vuelva en ";
inline constexpr char kConexionRecuperada[] = "Conexión recuperada con Arduino";
// Another program also has the port open (a terminal left open, a second
// copy of this one) and takes part of the board's lines: said at
// "Conectar", and when the lines stop, after kNoLleganLineas. The programs'
// names follow the first line: "minicom (PID 1234)".
inline constexpr char kNoLleganLineas[] = "No llegan líneas de la placa";
inline constexpr char kOtroProgramaConPuerto[] = "Otro programa también tiene abierto el puerto: ";
inline constexpr char kOtrosProgramasConPuerto[] =
    "Otros programas también tienen abierto el puerto: ";
inline constexpr char kSeLlevaLineas[] =
    "Se lleva parte de las líneas de la placa: ciérrelo para recibirlas todas";
inline constexpr char kSeLlevanLineas[] =
    "Se llevan parte de las líneas de la placa: ciérrelos para recibirlas todas";

// Why the port could not be configured as asked: a setting the adapter did
// not take. The numbers come between the parts.
inline constexpr char kSinVelocidad[] = "0 bits/s no es una velocidad";
inline constexpr char kNoAdmite[] = "el adaptador no admite ";
inline constexpr char kBitsPorSegundo[] = " bits/s";
inline constexpr char kBitsDeDatos[] = " bits de datos";
inline constexpr char kSinParidad[] = "trabajar sin paridad";
inline constexpr char kParidadImpar[] = "la paridad impar";
inline constexpr char kParidadPar[] = "la paridad par";
inline constexpr char kParidadMarca[] = "la paridad de marca";
inline constexpr char kParidadEspacio[] = "la paridad de espacio";
inline constexpr char kUnBitParada[] = "un bit de parada";
inline constexpr char kDosBitsParada[] = "dos bits de parada";
inline constexpr char kConFlujoSoftware[] = "el control de flujo por software";
inline constexpr char kSinFlujoSoftware[] = "trabajar sin control de flujo por software";
inline constexpr char kConFlujoHardware[] = "el control de flujo por hardware";
inline constexpr char kSinFlujoHardware[] = "trabajar sin control de flujo por hardware";
inline constexpr char kModoCrudo[] = "recibir sin eco ni edición de líneas";

// Message boxes.
inline constexpr char kErrorAbrir[] = "[001] Error al abrir el puerto";
inline constexpr char kErrorCerrar[] = "[002] Error al cerrar el puerto";

// Below "[001]": the system's reason, in the user's language, and what to do.
// "{grupo}" is the device's group.
inline constexpr char kFueraDelGrupo[] =
    "Su usuario no pertenece al grupo «{grupo}», que es el que puede usar el puerto. "
    "Añádalo con esta orden y vuelva a iniciar la sesión para que el cambio surta efecto:";
inline constexpr char kOrdenGrupo[] = "sudo usermod -aG {grupo} $USER";
inline constexpr char kGrupoTrasSesion[] =
    "Su usuario ya pertenece al grupo «{grupo}», pero esta sesión se inició antes de "
    "añadirlo: cierre la sesión y vuelva a entrar.";
inline constexpr char kPuertoOcupado[] =
    "Otro programa tiene el puerto abierto en exclusiva; ciérrelo y vuelva a pulsar «Conectar».";
inline constexpr char kPuertosPresentes[] = "Puertos serie presentes ahora:";
inline constexpr char kNingunPuerto[] =
    "No hay ningún puerto serie presente ahora: conecte la placa por USB.";
inline constexpr OpenFailureWords kPalabrasFalloApertura{kFueraDelGrupo,    kOrdenGrupo,
                                                         kGrupoTrasSesion,  kPuertoOcupado,
                                                         kPuertosPresentes, kNingunPuerto};

// Receive step: left in the latest line when receiving fails.
inline constexpr char kErrorEscuchar[] = "[005] Error al intentar escuchar el puerto";

// Reader thread status texts (never shown; they mark the start of the thread).
inline constexpr char kHiloIniciando[] = "Iniciando el hilo que recibe datos del puerto USB ...";
inline constexpr char kHiloEnEjecucion[] =
    "El hilo de recepción de datos del puerto USB está en ejecución ...";
inline constexpr char kHora[] = "Hora: ";

// Attitude log lines: prefix + number + suffix.
inline constexpr char kBajandoMorro[] = "Bajando morro: ";
inline constexpr char kSubiendoMorro[] = "Subiendo morro: ";
inline constexpr char kInclinandoIzquierda[] = "Inclinando a izquierda: ";
inline constexpr char kInclinandoDerecha[] = "Inclinando a derecha: ";
inline constexpr char kGrados[] = " grados";
inline constexpr LogWords kPalabrasRegistro{kBajandoMorro, kSubiendoMorro, kInclinandoIzquierda,
                                            kInclinandoDerecha, kGrados};

}  // namespace texts
