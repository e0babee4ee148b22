<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns the EXIF XML document of a photo into the lines the photo properties dialog shows: one
  line "name=value" per entry, each ended by "<BR/>" and a line break, named as photographers know
  the tags. The photo's own directories are shown (IFD0, EXIF, GPS, InterOp); the directories of
  the embedded thumbnail and the directory pointers are left out. A tag without a name shows its
  number.
-->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:template match="/">
    <xsl:for-each select="ExifAPP1/TIFFHeader/IFD[not(starts-with(@name, 'IFD')) or @name = 'IFD0']/Entry">
      <xsl:variable name="tag" select="translate(normalize-space(Tag), 'abcdefx', 'ABCDEFX')"/>
      <xsl:if test="not($tag = '0X8769' or $tag = '0X8825' or $tag = '0XA005')">
        <xsl:choose>
          <xsl:when test="../@name = 'GPS'">
            <xsl:call-template name="gps-name"><xsl:with-param name="tag" select="$tag"/></xsl:call-template>
          </xsl:when>
          <xsl:when test="../@name = 'InterOp'">
            <xsl:call-template name="interop-name"><xsl:with-param name="tag" select="$tag"/></xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <xsl:call-template name="tag-name"><xsl:with-param name="tag" select="$tag"/></xsl:call-template>
          </xsl:otherwise>
        </xsl:choose>
        <xsl:text>=</xsl:text>
        <xsl:value-of select="normalize-space(Value)"/>
        <xsl:text>&lt;BR/&gt;&#13;&#10;</xsl:text>
      </xsl:if>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="tag-name">
    <xsl:param name="tag"/>
    <xsl:choose>
      <xsl:when test="$tag = '0X100'">ImageWidth</xsl:when>
      <xsl:when test="$tag = '0X101'">ImageLength</xsl:when>
      <xsl:when test="$tag = '0X102'">BitsPerSample</xsl:when>
      <xsl:when test="$tag = '0X103'">Compression</xsl:when>
      <xsl:when test="$tag = '0X106'">PhotometricInterpretation</xsl:when>
      <xsl:when test="$tag = '0X10E'">ImageDescription</xsl:when>
      <xsl:when test="$tag = '0X10F'">Make</xsl:when>
      <xsl:when test="$tag = '0X110'">Model</xsl:when>
      <xsl:when test="$tag = '0X111'">StripOffsets</xsl:when>
      <xsl:when test="$tag = '0X112'">Orientation</xsl:when>
      <xsl:when test="$tag = '0X115'">SamplesPerPixel</xsl:when>
      <xsl:when test="$tag = '0X116'">RowsPerStrip</xsl:when>
      <xsl:when test="$tag = '0X117'">StripByteCounts</xsl:when>
      <xsl:when test="$tag = '0X11A'">XResolution</xsl:when>
      <xsl:when test="$tag = '0X11B'">YResolution</xsl:when>
      <xsl:when test="$tag = '0X11C'">PlanarConfiguration</xsl:when>
      <xsl:when test="$tag = '0X128'">ResolutionUnit</xsl:when>
      <xsl:when test="$tag = '0X12D'">TransferFunction</xsl:when>
      <xsl:when test="$tag = '0X131'">Software</xsl:when>
      <xsl:when test="$tag = '0X132'">DateTime</xsl:when>
      <xsl:when test="$tag = '0X13B'">Artist</xsl:when>
      <xsl:when test="$tag = '0X13E'">WhitePoint</xsl:when>
      <xsl:when test="$tag = '0X13F'">PrimaryChromaticities</xsl:when>
      <xsl:when test="$tag = '0X201'">JPEGInterchangeFormat</xsl:when>
      <xsl:when test="$tag = '0X202'">JPEGInterchangeFormatLength</xsl:when>
      <xsl:when test="$tag = '0X211'">YCbCrCoefficients</xsl:when>
      <xsl:when test="$tag = '0X212'">YCbCrSubSampling</xsl:when>
      <xsl:when test="$tag = '0X213'">YCbCrPositioning</xsl:when>
      <xsl:when test="$tag = '0X214'">ReferenceBlackWhite</xsl:when>
      <xsl:when test="$tag = '0X4746'">Rating</xsl:when>
      <xsl:when test="$tag = '0X8298'">Copyright</xsl:when>
      <xsl:when test="$tag = '0X829A'">ExposureTime</xsl:when>
      <xsl:when test="$tag = '0X829D'">FNumber</xsl:when>
      <xsl:when test="$tag = '0X8822'">ExposureProgram</xsl:when>
      <xsl:when test="$tag = '0X8824'">SpectralSensitivity</xsl:when>
      <xsl:when test="$tag = '0X8827'">ISOSpeedRatings</xsl:when>
      <xsl:when test="$tag = '0X8828'">OECF</xsl:when>
      <xsl:when test="$tag = '0X8830'">SensitivityType</xsl:when>
      <xsl:when test="$tag = '0X8832'">RecommendedExposureIndex</xsl:when>
      <xsl:when test="$tag = '0X9000'">ExifVersion</xsl:when>
      <xsl:when test="$tag = '0X9003'">DateTimeOriginal</xsl:when>
      <xsl:when test="$tag = '0X9004'">DateTimeDigitized</xsl:when>
      <xsl:when test="$tag = '0X9010'">OffsetTime</xsl:when>
      <xsl:when test="$tag = '0X9011'">OffsetTimeOriginal</xsl:when>
      <xsl:when test="$tag = '0X9012'">OffsetTimeDigitized</xsl:when>
      <xsl:when test="$tag = '0X9101'">ComponentsConfiguration</xsl:when>
      <xsl:when test="$tag = '0X9102'">CompressedBitsPerPixel</xsl:when>
      <xsl:when test="$tag = '0X9201'">ShutterSpeedValue</xsl:when>
      <xsl:when test="$tag = '0X9202'">ApertureValue</xsl:when>
      <xsl:when test="$tag = '0X9203'">BrightnessValue</xsl:when>
      <xsl:when test="$tag = '0X9204'">ExposureBiasValue</xsl:when>
      <xsl:when test="$tag = '0X9205'">MaxApertureValue</xsl:when>
      <xsl:when test="$tag = '0X9206'">SubjectDistance</xsl:when>
      <xsl:when test="$tag = '0X9207'">MeteringMode</xsl:when>
      <xsl:when test="$tag = '0X9208'">LightSource</xsl:when>
      <xsl:when test="$tag = '0X9209'">Flash</xsl:when>
      <xsl:when test="$tag = '0X920A'">FocalLength</xsl:when>
      <xsl:when test="$tag = '0X9214'">SubjectArea</xsl:when>
      <xsl:when test="$tag = '0X927C'">MakerNote</xsl:when>
      <xsl:when test="$tag = '0X9286'">UserComment</xsl:when>
      <xsl:when test="$tag = '0X9290'">SubSecTime</xsl:when>
      <xsl:when test="$tag = '0X9291'">SubSecTimeOriginal</xsl:when>
      <xsl:when test="$tag = '0X9292'">SubSecTimeDigitized</xsl:when>
      <xsl:when test="$tag = '0XA000'">FlashpixVersion</xsl:when>
      <xsl:when test="$tag = '0XA001'">ColorSpace</xsl:when>
      <xsl:when test="$tag = '0XA002'">PixelXDimension</xsl:when>
      <xsl:when test="$tag = '0XA003'">PixelYDimension</xsl:when>
      <xsl:when test="$tag = '0XA004'">RelatedSoundFile</xsl:when>
      <xsl:when test="$tag = '0XA20B'">FlashEnergy</xsl:when>
      <xsl:when test="$tag = '0XA20C'">SpatialFrequencyResponse</xsl:when>
      <xsl:when test="$tag = '0XA20E'">FocalPlaneXResolution</xsl:when>
      <xsl:when test="$tag = '0XA20F'">FocalPlaneYResolution</xsl:when>
      <xsl:when test="$tag = '0XA210'">FocalPlaneResolutionUnit</xsl:when>
      <xsl:when test="$tag = '0XA214'">SubjectLocation</xsl:when>
      <xsl:when test="$tag = '0XA215'">ExposureIndex</xsl:when>
      <xsl:when test="$tag = '0XA217'">SensingMethod</xsl:when>
      <xsl:when test="$tag = '0XA300'">FileSource</xsl:when>
      <xsl:when test="$tag = '0XA301'">SceneType</xsl:when>
      <xsl:when test="$tag = '0XA302'">CFAPattern</xsl:when>
      <xsl:when test="$tag = '0XA401'">CustomRendered</xsl:when>
      <xsl:when test="$tag = '0XA402'">ExposureMode</xsl:when>
      <xsl:when test="$tag = '0XA403'">WhiteBalance</xsl:when>
      <xsl:when test="$tag = '0XA404'">DigitalZoomRatio</xsl:when>
      <xsl:when test="$tag = '0XA405'">FocalLengthIn35mmFilm</xsl:when>
      <xsl:when test="$tag = '0XA406'">SceneCaptureType</xsl:when>
      <xsl:when test="$tag = '0XA407'">GainControl</xsl:when>
      <xsl:when test="$tag = '0XA408'">Contrast</xsl:when>
      <xsl:when test="$tag = '0XA409'">Saturation</xsl:when>
      <xsl:when test="$tag = '0XA40A'">Sharpness</xsl:when>
      <xsl:when test="$tag = '0XA40B'">DeviceSettingDescription</xsl:when>
      <xsl:when test="$tag = '0XA40C'">SubjectDistanceRange</xsl:when>
      <xsl:when test="$tag = '0XA420'">ImageUniqueID</xsl:when>
      <xsl:when test="$tag = '0XA430'">CameraOwnerName</xsl:when>
      <xsl:when test="$tag = '0XA431'">BodySerialNumber</xsl:when>
      <xsl:when test="$tag = '0XA432'">LensSpecification</xsl:when>
      <xsl:when test="$tag = '0XA433'">LensMake</xsl:when>
      <xsl:when test="$tag = '0XA434'">LensModel</xsl:when>
      <xsl:when test="$tag = '0XA435'">LensSerialNumber</xsl:when>
      <xsl:when test="$tag = '0XC4A5'">PrintImageMatching</xsl:when>
      <xsl:otherwise><xsl:value-of select="concat('0x', substring($tag, 3))"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
  <xsl:template name="gps-name">
    <xsl:param name="tag"/>
    <xsl:choose>
      <xsl:when test="$tag = '0X0'">GPSVersionID</xsl:when>
      <xsl:when test="$tag = '0X1'">GPSLatitudeRef</xsl:when>
      <xsl:when test="$tag = '0X2'">GPSLatitude</xsl:when>
      <xsl:when test="$tag = '0X3'">GPSLongitudeRef</xsl:when>
      <xsl:when test="$tag = '0X4'">GPSLongitude</xsl:when>
      <xsl:when test="$tag = '0X5'">GPSAltitudeRef</xsl:when>
      <xsl:when test="$tag = '0X6'">GPSAltitude</xsl:when>
      <xsl:when test="$tag = '0X7'">GPSTimeStamp</xsl:when>
      <xsl:when test="$tag = '0X8'">GPSSatellites</xsl:when>
      <xsl:when test="$tag = '0X9'">GPSStatus</xsl:when>
      <xsl:when test="$tag = '0XA'">GPSMeasureMode</xsl:when>
      <xsl:when test="$tag = '0XB'">GPSDOP</xsl:when>
      <xsl:when test="$tag = '0XC'">GPSSpeedRef</xsl:when>
      <xsl:when test="$tag = '0XD'">GPSSpeed</xsl:when>
      <xsl:when test="$tag = '0XE'">GPSTrackRef</xsl:when>
      <xsl:when test="$tag = '0XF'">GPSTrack</xsl:when>
      <xsl:when test="$tag = '0X10'">GPSImgDirectionRef</xsl:when>
      <xsl:when test="$tag = '0X11'">GPSImgDirection</xsl:when>
      <xsl:when test="$tag = '0X12'">GPSMapDatum</xsl:when>
      <xsl:when test="$tag = '0X13'">GPSDestLatitudeRef</xsl:when>
      <xsl:when test="$tag = '0X14'">GPSDestLatitude</xsl:when>
      <xsl:when test="$tag = '0X15'">GPSDestLongitudeRef</xsl:when>
      <xsl:when test="$tag = '0X16'">GPSDestLongitude</xsl:when>
      <xsl:when test="$tag = '0X17'">GPSDestBearingRef</xsl:when>
      <xsl:when test="$tag = '0X18'">GPSDestBearing</xsl:when>
      <xsl:when test="$tag = '0X19'">GPSDestDistanceRef</xsl:when>
      <xsl:when test="$tag = '0X1A'">GPSDestDistance</xsl:when>
      <xsl:when test="$tag = '0X1B'">GPSProcessingMethod</xsl:when>
      <xsl:when test="$tag = '0X1C'">GPSAreaInformation</xsl:when>
      <xsl:when test="$tag = '0X1D'">GPSDateStamp</xsl:when>
      <xsl:when test="$tag = '0X1E'">GPSDifferential</xsl:when>
      <xsl:when test="$tag = '0X1F'">GPSHPositioningError</xsl:when>
      <xsl:otherwise><xsl:value-of select="concat('0x', substring($tag, 3))"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
  <xsl:template name="interop-name">
    <xsl:param name="tag"/>
    <xsl:choose>
      <xsl:when test="$tag = '0X1'">InteroperabilityIndex</xsl:when>
      <xsl:when test="$tag = '0X2'">InteroperabilityVersion</xsl:when>
      <xsl:when test="$tag = '0X1000'">RelatedImageFileFormat</xsl:when>
      <xsl:when test="$tag = '0X1001'">RelatedImageWidth</xsl:when>
      <xsl:when test="$tag = '0X1002'">RelatedImageLength</xsl:when>
      <xsl:otherwise><xsl:value-of select="concat('0x', substring($tag, 3))"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
